#include "PixelStore.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "ThreadBudget.h"

namespace {
std::atomic<int> freshFill{-1};

// Below this the faults cost less than starting a thread.
constexpr std::size_t kPrefaultBytes = std::size_t{8} << 20;

void Prefault(std::uint8_t* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(data) + size;
    // A kernel without it answers EINVAL and the pages come in on first use, as ever.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}
}  // namespace

void SetPixelStoreFillForTesting(int byte) {
    freshFill.store(byte, std::memory_order_relaxed);
}

TPixelStore::TPixelStore(std::size_t size) {
    if (size == 0) return;
    if (const int fill = freshFill.load(std::memory_order_relaxed); fill >= 0) {
        FData = static_cast<std::uint8_t*>(std::malloc(size));
        if (!FData) throw std::bad_alloc();
        std::memset(FData, fill, size);
        FSize = size;
        return;
    }
    // calloc hands large blocks straight from fresh pages, which are zero, without writing them.
    FData = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (!FData) throw std::bad_alloc();
    FSize = size;
    // The helper is a second busy thread, so only a caller with a thread to spare gets one.
    if (size >= kPrefaultBytes && ThreadBudget() > 1) {
        try {
            FPrefault = std::thread(Prefault, FData, size);
        } catch (const std::system_error&) {
            // No thread to spare: the pages come in on first use.
        }
    }
}

TPixelStore::TPixelStore(const TPixelStore& other) {
    if (other.FSize == 0) return;
    FData = static_cast<std::uint8_t*>(std::malloc(other.FSize));
    if (!FData) throw std::bad_alloc();
    std::memcpy(FData, other.FData, other.FSize);
    FSize = other.FSize;
}

TPixelStore::TPixelStore(TPixelStore&& other) noexcept {
    swap(other);
}

TPixelStore& TPixelStore::operator=(const TPixelStore& other) {
    if (&other != this) {
        TPixelStore copy(other);
        swap(copy);
    }
    return *this;
}

TPixelStore& TPixelStore::operator=(TPixelStore&& other) noexcept {
    if (&other != this) {
        Release();
        swap(other);
    }
    return *this;
}

TPixelStore::~TPixelStore() {
    Release();
}

void TPixelStore::swap(TPixelStore& other) noexcept {
    std::swap(FData, other.FData);
    std::swap(FSize, other.FSize);
    std::swap(FPrefault, other.FPrefault);
}

void TPixelStore::Release() noexcept {
    // The helper must be done with the pages before they go back.
    if (FPrefault.joinable()) FPrefault.join();
    std::free(FData);
    FData = nullptr;
    FSize = 0;
}
