// Reading BMP files into a TBitmap.
//
// The header is checked against the bytes held before any pixel memory is taken: a picture
// over kMaxBitmapPixels raises EOutOfResources, and a header that points past the file, a
// palette cut short, or uncompressed pixel data shorter than the rows it declares raise
// EInvalidGraphic. Uncompressed rows arrive in the bitmap's layout of the file's depth
// (1, 4, 8 bits with their palette; 16 bits as pf15bit or pf16bit, or pf24bit for other bit
// fields; 24 and 32 bits as pf24bit and pf32bit). RLE4 and RLE8 streams are expanded straight
// into a pf4bit or pf8bit bitmap; pixels the stream leaves out (skipped by a jump, past an early
// end of line or end of data) take palette index 0. Every pixel that reaches the bitmap was
// defined by the file or by that rule.
//
// Takes the bitmap's memory once; the bytes are only read.
#pragma once

#include <cstdint>
#include <span>

#include "Bitmap.h"

void ReadBmpFile(std::span<const std::uint8_t> data, TBitmap& bitmap);
