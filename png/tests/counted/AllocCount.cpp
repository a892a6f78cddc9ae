/*
 * Replaces every global new and delete form so each heap request in the program adds its size to
 * one shared atomic total. TAllocCount records that total when it is built, and Bytes returns how
 * far the total has grown since then. Frees never subtract, so Bytes counts bytes asked for, not
 * bytes still held. Several counters can be open at once, and each sees every request made after
 * it was built.
 */
#include "AllocCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> gRequested{0};

void* Take(std::size_t n) {
    gRequested.fetch_add(n, std::memory_order_relaxed);
    // A zero-byte request still gets a one-byte block, so new returns a usable non-null pointer,
    // while the tally adds the requested zero.
    return std::malloc(n == 0 ? 1 : n);
}

void* TakeAligned(std::size_t n, std::align_val_t align) {
    gRequested.fetch_add(n, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t>(align);
    // Rounds the size up to a multiple of the alignment for aligned_alloc: 20 bytes at alignment
    // 16 becomes 32, yet the tally adds only the 20 requested.
    return std::aligned_alloc(a, (n + a - 1) / a * a);
}
}  // namespace

TAllocCount::TAllocCount() : FStart(gRequested.load()) {}
TAllocCount::~TAllocCount() = default;
std::uint64_t TAllocCount::Bytes() const {
    return gRequested.load() - FStart;
}

void* operator new(std::size_t n) {
    if (void* p = Take(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = Take(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return Take(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return Take(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = TakeAligned(n, a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    if (void* p = TakeAligned(n, a)) return p;
    throw std::bad_alloc();
}
// Every delete form calls free, which also releases blocks from aligned_alloc, so size and
// alignment arguments are ignored.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
