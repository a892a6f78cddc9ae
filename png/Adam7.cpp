/*
 * Counts the rows an image's data holds by adding up the height of every Adam7 pass.
 */
#include "Adam7.h"

std::int64_t TotalRowCount(int interlace, std::int64_t h) {
    if (interlace == 0) return h;
    std::int64_t n = 2 * ((h + 7) / 8) + (h + 3) / 4 + (h + 1) / 2;
    if (h >= 5) n += (h + 3) / 8;
    if (h >= 3) n += (h + 1) / 4;
    if (h >= 2) n += h / 2;
    return n;
}
