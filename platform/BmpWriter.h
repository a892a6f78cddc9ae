// Writing a TBitmap as a BMP file: 8 bits per pixel with a 256-entry palette for pf8bit
// pictures, 24 bits per pixel for every other format, rows bottom-up with a 40-byte header and
// 96 dots per inch.
//
// pf24bit and pf8bit rows go to the stream as they are, so writing takes no memory beyond the
// stream's own; another format is converted into a 24-bit copy first.
#pragma once

#include "Bitmap.h"
#include "Streams.h"

void WriteBmpFile(const TBitmap& bitmap, TStream& stream);
