// Counts the bytes this program asks the heap for while a counter is open, so a test can tell
// work that grows with its input from work that grows with the square of it without timing.
#pragma once

#include <cstdint>

class TAllocCount {
  public:
    TAllocCount();
    ~TAllocCount();
    TAllocCount(const TAllocCount&) = delete;
    TAllocCount& operator=(const TAllocCount&) = delete;

    // Bytes requested since this counter was opened.
    std::uint64_t Bytes() const;

  private:
    std::uint64_t FStart;
};
