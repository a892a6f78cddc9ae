// Logical palettes and the few palette services the codecs need. A palette "handle" is an
// owning pointer: whoever holds the HPALETTE owns it, and a bitmap takes it over when it is set
// as the bitmap's palette. Graphics hand out their palette as a borrowed const pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Types.h"

struct TPaletteEntry {
    std::uint8_t peRed = 0;
    std::uint8_t peGreen = 0;
    std::uint8_t peBlue = 0;
    std::uint8_t peFlags = 0;
    friend constexpr bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

struct TLogPalette {
    std::vector<TPaletteEntry> Entries;  // at most 256
};

using HPALETTE = std::unique_ptr<TLogPalette>;

// A palette of the given entries (at most 256 are kept).
HPALETTE CreatePalette(std::span<const TPaletteEntry> entries);
HPALETTE CopyPalette(const TLogPalette* palette);
// Copies up to count entries from index first into dest; returns how many were copied
// (0 for no palette or a range outside it).
int GetPaletteEntries(const TLogPalette* palette, int first, int count, TPaletteEntry* dest);
// The index of the entry closest to color (squared distance in RGB, first wins on a tie),
// or -1 (CLR_INVALID) when the palette has no entries.
int GetNearestPaletteIndex(const TLogPalette* palette, TColor color);
// The same over a list of entries.
int NearestPaletteIndex(std::span<const TPaletteEntry> entries, TColor color);

// Row and palette helpers used by both codec directions.
//
// GetLineSize(width, bits): bytes of one row padded to 4 bytes, ((width*bits+7)>>3 + 3) & ~3,
// with the product taken in 32 bits as the bitmap header does. Callers that handle untrusted
// sizes must check the product first (GetLineSize64 does it in 64 bits).
int GetLineSize(int width, int bits);
std::int64_t GetLineSize64(std::int64_t width, int bits);
// Fills table (room for 256) with a gray ramp for 1, 2, 4 bits, else 8 bits; returns its length.
int CreateGrayScalePalette(TRGBQuad* table, int bits);
// A palette of count (0..256) entries taken from the colour table; the caller owns it.
HPALETTE CreatePaletteHandle(const TRGBQuad* table, int count);
// Reads up to 256 entries into table (room for 256); returns how many.
int GetPaletteColorTable(const TLogPalette* palette, TRGBQuad* table);

// Mask of pixel i within a byte of a 1-bit row (pixels are packed from the high bit).
inline constexpr std::uint32_t BitROr[8] = {128, 64, 32, 16, 8, 4, 2, 1};
