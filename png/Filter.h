// The five scanline filters of the PNG standard (ISO/IEC 15948, section 9) and the encoder's
// per-row choice among them.
//
// FilterLine reads info.CurRow (raw pixel bytes, no type byte) and info.PrevRow (the raw row
// before it in the same pass, zero for a pass's first row) and leaves the filtered row, type
// byte first, RowBytes bytes, at info.OutputRow. It uses info.CandidateRow and info.Histogram as
// scratch and may swap OutputRow with CandidateRow; it allocates nothing.
#pragma once

#include <cstdint>
#include <span>

#include "ZlibRecords.h"
#include "ZudPngSettings.h"

// Filter type bytes as they appear at the start of a filtered row.
enum TZUDRowFilter : std::uint8_t { rfNone = 0, rfSub = 1, rfUp = 2, rfAverage = 3, rfPaeth = 4 };

// out[0] := type; out[1..n] := cur[0..n-1] filtered, with n = cur.size(). Bytes left of the
// row count as 0; bpp is the byte distance to the left neighbour (1 below 8 bits per pixel).
void FilterRow(TZUDRowFilter type, std::span<const std::uint8_t> cur,
               std::span<const std::uint8_t> prev, int bpp, std::span<std::uint8_t> out);

// A compressibility estimate of a filtered row (type byte included): higher is better, and -1
// marks a flat row (at most 8 distinct byte values, or one value in 90 % of the bytes), which the
// adaptive choice takes at once. histogram is scratch.
std::int64_t RowScore(std::span<const std::uint8_t> row, int pixelBits,
                      std::span<std::uint32_t, 256> histogram);

// Filters one row as info.FilterType (a TZUDPNGFilterType ordinal) asks: gpfJust picks per row
// by RowScore, gpfSub..gpfPaeth use that filter, gpfNone and unknown ordinals use None.
void FilterLine(TZUDPNGInfo& info);
