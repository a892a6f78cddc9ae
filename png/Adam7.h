// Interlace geometry shared by both directions of the codec: the rows an image is read or
// written in (the progress total) and the geometry of one pass in placement units.
#pragma once

#include <cstdint>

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
