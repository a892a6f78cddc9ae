// The zero-filled byte buffer behind a bitmap's rows.
//
// A large picture's rows are taken from the system as untouched pages (they read as zeros), and
// a helper thread asks the kernel to map them in while the caller goes on. The first write to
// each page of a 72 MB picture otherwise costs the decoder tens of milliseconds in page faults;
// this way the other core takes them, usually before the decoder gets there. Mapping a page in
// never changes its contents, so the caller may write at once. The helper counts against the
// calling thread's ThreadBudget(): with a budget of one thread the pages come in on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

class TPixelStore {
  public:
    TPixelStore() = default;
    // size zero-filled bytes; throws std::bad_alloc.
    explicit TPixelStore(std::size_t size);
    TPixelStore(const TPixelStore& other);
    TPixelStore(TPixelStore&& other) noexcept;
    TPixelStore& operator=(const TPixelStore& other);
    TPixelStore& operator=(TPixelStore&& other) noexcept;
    ~TPixelStore();

    std::uint8_t* data() { return FData; }
    const std::uint8_t* data() const { return FData; }
    std::size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    void swap(TPixelStore& other) noexcept;

  private:
    void Release() noexcept;

    std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    std::thread FPrefault;
};

// Test seam: while set to a byte value 0..255, fresh stores are filled with it instead of zeros,
// so a test or fuzz target can show that a reader defines every pixel it hands over. -1, the
// default, restores zeros.
void SetPixelStoreFillForTesting(int byte);

inline void swap(TPixelStore& a, TPixelStore& b) noexcept {
    a.swap(b);
}
