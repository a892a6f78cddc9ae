// The pixel-format conversions behind TBitmap: rows of any format to and from 8-bit BGRA, single
// pixels, and the palettes a palette format gets when it has none. Internal to the platform
// layer; callers use TBitmap.
//
// Palette formats read through the palette (an index past its end reads as black) and write the
// nearest of its first 2^bits entries (squared RGB distance, first wins a tie). pf15bit and
// pf16bit widen each channel by repeating its high bits, so white stays white. ReadPixel and
// WritePixel touch only pixel x and take no memory.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Bitmap.h"
#include "Palette.h"

struct TBgra {
    std::uint8_t b, g, r, a;
};

bool IsPaletteFormat(TPixelFormat f);
// The storage layout actually used; device-dependent and custom formats are kept as 24-bit rows.
TPixelFormat StorageLayout(TPixelFormat f);

// Maps colours to indices of a palette restricted to the format's capacity, remembering each
// answer, for converting whole pictures.
class TQuantizer {
  public:
    TQuantizer(const std::vector<TPaletteEntry>& palette, int capacity);
    unsigned Index(const TBgra& c);

  private:
    std::vector<TPaletteEntry> FEntries;
    std::unordered_map<std::uint32_t, unsigned> FCache;
};

// width pixels of row in format to out; alpha of out is 0 except for pf32bit, which is copied.
void ReadRow(TPixelFormat format, const std::uint8_t* row, int width,
             const std::vector<TPaletteEntry>& palette, TBgra* out);
// width pixels of in to row in format; q is needed for the palette formats only.
void WriteRow(TPixelFormat format, std::uint8_t* row, int width, const TBgra* in, TQuantizer* q);
TBgra ReadPixel(TPixelFormat format, const std::uint8_t* row, int x,
                const std::vector<TPaletteEntry>& palette);
void WritePixel(TPixelFormat format, std::uint8_t* row, int x, const TBgra& c,
                const std::vector<TPaletteEntry>& palette);

// The palette used when a truecolour picture is put into a palette format without a palette:
// black and white, the 16 VGA colours, or a 6x6x6 cube and a 40-step grey ramp.
std::vector<TPaletteEntry> DefaultPalette(TPixelFormat format);
// palette's entries, or none for no palette.
const std::vector<TPaletteEntry>& EntriesOf(const TLogPalette* palette);
