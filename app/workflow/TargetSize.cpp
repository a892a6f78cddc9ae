/*
 * Turns one changed size entry into a target width and height, either as percentages of the source
 * or as pixels, optionally keeping the aspect ratio.
 */
#include "TargetSize.h"

#include <algorithm>
#include <cmath>

int LockedPixelSize(int n, int changedSide, int otherSide) {
    // A zero source side would divide by zero, so the answer is 0.
    if (changedSide == 0) return 0;
    const auto r = static_cast<float>(static_cast<long double>(n) / changedSide);
    return static_cast<int>(std::trunc(static_cast<long double>(otherSide) * r));
}

namespace {
int Percent(int n, int side) {
    // Example: 50 percent of 333 is 16650 / 100 = 166, truncated.
    return static_cast<int>(std::int64_t{n} * side / 100);
}
}  // namespace

TTargetSize ComputeTargetSize(TSizeMode mode, bool heightChanged, bool lock, int n,
                              int otherPosition, int sw, int sh) {
    TTargetSize t;
    if (mode == TSizeMode::Ratio) {
        if (lock) {
            t.Height = Percent(n, sh);
            t.Width = Percent(n, sw);
            // With the lock on, ratio mode applies the one percentage to both sides.
            t.OtherPosition = n;
        } else if (heightChanged) {
            t.Height = Percent(n, sh);
            t.Width = Percent(otherPosition, sw);
        } else {
            t.Height = Percent(otherPosition, sh);
            t.Width = Percent(n, sw);
        }
        return t;
    }
    if (heightChanged) {
        t.Height = n;
        t.Width = lock ? LockedPixelSize(n, sh, sw) : otherPosition;
        if (lock) t.OtherPosition = t.Width;
    } else {
        t.Width = n;
        t.Height = lock ? LockedPixelSize(n, sw, sh) : otherPosition;
        if (lock) t.OtherPosition = t.Height;
    }
    return t;
}

std::int16_t ClampPosition(std::int64_t value) {
    // Example: 40000 gives 32767, and 0 or any negative value gives 1.
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, 1, 32767));
}
