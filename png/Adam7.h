// Interlace geometry shared by both directions of the codec: the seven Adam7 passes, the rows
// an image is read or written in (the progress total) and the geometry of one pass in
// placement units.
#pragma once

#include <cstdint>

// Adam7 pass geometry (pass index 0 to 6).
struct TAdam7Pass {
    int XStart, XStep, YStart, YStep;
};
inline constexpr TAdam7Pass kAdam7[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                         {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
// Pixels per row and rows of pass p for a w x h image (0 when the pass is skipped).
inline int Adam7PassWidth(int p, int w) {
    const TAdam7Pass& a = kAdam7[p];
    return w > a.XStart ? (w - a.XStart + a.XStep - 1) / a.XStep : 0;
}
inline int Adam7PassHeight(int p, int h) {
    const TAdam7Pass& a = kAdam7[p];
    return h > a.YStart ? (h - a.YStart + a.YStep - 1) / a.YStep : 0;
}

// Rows of an image h rows tall: h for interlace 0; for Adam7 the rows of every pass that is
// not skipped for its height (passes skipped for their width still count).
std::int64_t TotalRowCount(int interlace, std::int64_t h);

// Where the pixels of one pass row go: PassWidth pixels, the k-th at x = PassX + k * PassDX in
// placement units (bytes for 24-bit rows, pixels otherwise) and at PassXPx + k * PassDXPx in
// pixels. DIBLineSize is the padded size of one target row.
struct TZUDPassPlace {
    int PassWidth = 0;
    int DIBLineSize = 0;
    int PassX = 0;
    int PassDX = 1;
    int PassXPx = 0;
    int PassDXPx = 1;
};
