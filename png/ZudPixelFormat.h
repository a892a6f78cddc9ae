// The mapping between the bit counts the PNG codec works in and the bitmap's pixel formats,
// used by the read side to shape its target and by the write side to read its source.
#pragma once

#include "Bitmap.h"

// Pixel format for a bit count (1, 4, 8, 32; anything else pf24bit) and back.
TPixelFormat ZUDPixelFormat(int bits);
int ZUDBitCount(TPixelFormat format);
