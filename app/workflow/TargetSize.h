// The target-size arithmetic shared by the window's size controls and vitrane-batch.
//
// Ratio mode: entries are percentages, H = trunc(n * sh / 100) with the product first (taken
// in 64 bits so large sources cannot overflow; the result is the same wherever 32 bits held).
// Pixel mode with the aspect lock: the quotient n / (source size of the changed side) is kept
// as a 32-bit float, the other source size is multiplied by it in extended precision and
// truncated. Keeping the quotient in single precision is deliberate: a 10x10 source at height
// 7 gives width 6, because 7/10 as a float lies just below 0.7.
#pragma once

#include <cstdint>

enum class TSizeMode { Ratio = 0, Pixels = 1 };

struct TTargetSize {
    int Width = 0;
    int Height = 0;
    // With the lock on, the position the other entry takes (the percentage itself in ratio
    // mode, the computed pixel size in pixel mode); -1 when the other entry stays.
    int OtherPosition = -1;
};

// n: the proposed position of the entry that changed; otherPosition: the other entry's
// current position; sw, sh: the source size.
TTargetSize ComputeTargetSize(TSizeMode mode, bool heightChanged, bool lock, int n,
                              int otherPosition, int sw, int sh);

// trunc(other * (float)(n / changedSide)), the locked pixel-mode rule.
int LockedPixelSize(int n, int changedSide, int otherSide);

// Entries and maxima are 16-bit signed positions: a value that does not fit is clamped to
// 1..32767 rather than wrapped.
std::int16_t ClampPosition(std::int64_t value);
