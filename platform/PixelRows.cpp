/*
 * Converts pixel rows of every TPixelFormat to and from a common 8-bit BGRA form, and reads or
 * writes single pixels in place. Palette formats go through palette indices, packed from the high
 * bit or nibble for 1 and 4 bits; colour formats pack or unpack their channels directly. Whole-row
 * writes to a palette format use a TQuantizer that caches nearest-index answers, while WritePixel
 * searches the usable entries on each call without allocating. DefaultPalette supplies entries for
 * a palette format that has none.
 */
#include "PixelRows.h"

#include <algorithm>
#include <array>
#include <cstring>

bool IsPaletteFormat(TPixelFormat f) {
    return f == pf1bit || f == pf4bit || f == pf8bit;
}

// pfDevice and pfCustom rows are laid out as 24-bit, so every switch on the layout treats them as
// pf24bit.
TPixelFormat StorageLayout(TPixelFormat f) {
    return (f == pfDevice || f == pfCustom) ? pf24bit : f;
}

namespace {
// Widens 5 bits to 8 by repeating the top bits in the low ones: 31 becomes 255, 16 becomes 132,
// and 0 stays 0.
std::uint8_t Scale5(unsigned v) {
    return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}
// The same for 6 bits: 63 becomes 255.
std::uint8_t Scale6(unsigned v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

unsigned PaletteIndexAt(TPixelFormat format, const std::uint8_t* row, int x) {
    switch (StorageLayout(format)) {
        case pf1bit:
            // For 1 bit, pixel 10 is in byte 1, shifted right by 7 - 2 = 5.
            return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case pf4bit:
            // For 4 bits, even pixels are in the high nibble and odd pixels in the low; pixel 3 is
            // the low nibble of byte 1.
            return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u;
        default:
            return row[x];
    }
}

void PutPaletteIndex(TPixelFormat format, std::uint8_t* row, int x, unsigned index) {
    switch (StorageLayout(format)) {
        case pf1bit: {
            // Only this pixel's bit changes, so neighbours in the same byte survive and the row
            // need not be cleared first.
            const auto bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
            if (index & 1u)
                row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | bit);
            else
                row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] & ~bit);
            break;
        }
        case pf4bit: {
            std::uint8_t& b = row[x >> 1];
            b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0u) | (index & 15u))
                        : static_cast<std::uint8_t>((b & 0x0Fu) | ((index & 15u) << 4));
            break;
        }
        default:
            row[x] = static_cast<std::uint8_t>(index);
            break;
    }
}

TBgra EntryColour(const std::vector<TPaletteEntry>& palette, unsigned index) {
    if (index >= palette.size()) return TBgra{0, 0, 0, 0};
    const TPaletteEntry& e = palette[index];
    // Reorders the entry's red-green-blue into blue-green-red, with alpha 0.
    return TBgra{e.peBlue, e.peGreen, e.peRed, 0};
}

unsigned NearestIndex(std::span<const TPaletteEntry> entries, const TBgra& c) {
    // The -1 returned for an empty palette becomes index 0.
    return static_cast<unsigned>(std::max(0, NearestPaletteIndex(entries, RGB(c.r, c.g, c.b))));
}

std::span<const TPaletteEntry> Usable(const std::vector<TPaletteEntry>& palette,
                                      TPixelFormat format) {
    // Caps the search at the entries the format can index: a 256-entry palette used with pf4bit
    // offers only its first 16.
    return std::span<const TPaletteEntry>(palette).first(
        std::min<std::size_t>(palette.size(), std::size_t{1} << BitsPerPixel(format)));
}
}  // namespace

void ReadRow(TPixelFormat format, const std::uint8_t* row, int width,
             const std::vector<TPaletteEntry>& palette, TBgra* out) {
    switch (StorageLayout(format)) {
        case pf1bit:
        case pf4bit:
        case pf8bit:
            for (int x = 0; x < width; ++x)
                out[x] = EntryColour(palette, PaletteIndexAt(format, row, x));
            break;
        case pf15bit:
            for (int x = 0; x < width; ++x) {
                // Little-endian word with blue in bits 0-4, green in 5-9 and red in 10-14; the top
                // bit is ignored.
                const unsigned w = row[2 * x] | (row[2 * x + 1] << 8);
                out[x] = {Scale5(w & 31u), Scale5((w >> 5) & 31u), Scale5((w >> 10) & 31u), 0};
            }
            break;
        case pf16bit:
            for (int x = 0; x < width; ++x) {
                const unsigned w = row[2 * x] | (row[2 * x + 1] << 8);
                // 5-6-5 layout: blue in bits 0-4, green in 5-10, red in 11-15.
                out[x] = {Scale5(w & 31u), Scale6((w >> 5) & 63u), Scale5((w >> 11) & 31u), 0};
            }
            break;
        case pf32bit:
            // pf32bit rows already hold b, g, r, a bytes in TBgra's order, so the alpha byte comes
            // through unchanged.
            std::memcpy(out, row, static_cast<std::size_t>(width) * 4);
            break;
        default:
            for (int x = 0; x < width; ++x)
                out[x] = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
            break;
    }
}

TQuantizer::TQuantizer(const std::vector<TPaletteEntry>& palette, int capacity) {
    // Only the first capacity entries are searched, so capacity decides how many indices the
    // output can use.
    const auto n = std::min<std::size_t>(palette.size(), static_cast<std::size_t>(capacity));
    FEntries.assign(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(n));
}

unsigned TQuantizer::Index(const TBgra& c) {
    // Alpha is left out of the key, so colours that differ only in alpha share one cached index.
    const std::uint32_t key = c.b | (c.g << 8) | (c.r << 16);
    auto it = FCache.find(key);
    if (it != FCache.end()) return it->second;
    const unsigned index = NearestIndex(FEntries, c);
    FCache.emplace(key, index);
    return index;
}

namespace {
// The formats that store colours themselves. WritePixel comes here directly: handing WriteRow a
// null quantizer for them made GCC at -O3 report a call on a null 'this' in the palette branch.
void WriteColourRow(TPixelFormat format, std::uint8_t* row, int width, const TBgra* in) {
    switch (StorageLayout(format)) {
        case pf15bit:
            for (int x = 0; x < width; ++x) {
                // Keeps the top 5 bits of each channel: 255 gives 31, which Scale5 reads back as
                // 255.
                const unsigned w = (in[x].b >> 3) | ((in[x].g >> 3) << 5) | ((in[x].r >> 3) << 10);
                row[2 * x] = static_cast<std::uint8_t>(w);
                row[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
            }
            break;
        case pf16bit:
            for (int x = 0; x < width; ++x) {
                // Green keeps 6 bits here.
                const unsigned w = (in[x].b >> 3) | ((in[x].g >> 2) << 5) | ((in[x].r >> 3) << 11);
                row[2 * x] = static_cast<std::uint8_t>(w);
                row[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
            }
            break;
        case pf32bit:
            std::memcpy(row, in, static_cast<std::size_t>(width) * 4);
            break;
        default:
            for (int x = 0; x < width; ++x) {
                row[3 * x] = in[x].b;
                row[3 * x + 1] = in[x].g;
                row[3 * x + 2] = in[x].r;
            }
            break;
    }
}
}  // namespace

void WriteRow(TPixelFormat format, std::uint8_t* row, int width, const TBgra* in, TQuantizer* q) {
    if (IsPaletteFormat(format)) {
        // q is dereferenced for these formats and must not be null.
        for (int x = 0; x < width; ++x) PutPaletteIndex(format, row, x, q->Index(in[x]));
        return;
    }
    WriteColourRow(format, row, width, in);
}

std::vector<TPaletteEntry> DefaultPalette(TPixelFormat format) {
    std::vector<TPaletteEntry> p;
    if (format == pf1bit) {
        p = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    } else if (format == pf4bit) {
        static constexpr std::array<std::array<std::uint8_t, 3>, 16> vga = {{{0, 0, 0},
                                                                             {128, 0, 0},
                                                                             {0, 128, 0},
                                                                             {128, 128, 0},
                                                                             {0, 0, 128},
                                                                             {128, 0, 128},
                                                                             {0, 128, 128},
                                                                             {192, 192, 192},
                                                                             {128, 128, 128},
                                                                             {255, 0, 0},
                                                                             {0, 255, 0},
                                                                             {255, 255, 0},
                                                                             {0, 0, 255},
                                                                             {255, 0, 255},
                                                                             {0, 255, 255},
                                                                             {255, 255, 255}}};
        for (const auto& c : vga) p.push_back({c[0], c[1], c[2], 0});
    } else {
        // Any other format gets 216 + 40 = 256 entries, with each cube channel stepping 0, 51,
        // ..., 255.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p.push_back({static_cast<std::uint8_t>(r * 51),
                                 static_cast<std::uint8_t>(g * 51),
                                 static_cast<std::uint8_t>(b * 51), 0});
        for (int i = 0; i < 40; ++i) {
            // Grey runs from 0 to 255 in 40 steps: i = 1 gives 6 and i = 39 gives 255.
            const auto v = static_cast<std::uint8_t>(i * 255 / 39);
            p.push_back({v, v, v, 0});
        }
    }
    return p;
}

const std::vector<TPaletteEntry>& EntriesOf(const TLogPalette* palette) {
    // A static empty list lets a reference be returned when there is no palette.
    static const std::vector<TPaletteEntry> none;
    return palette ? palette->Entries : none;
}

TBgra ReadPixel(TPixelFormat format, const std::uint8_t* row, int x,
                const std::vector<TPaletteEntry>& palette) {
    if (IsPaletteFormat(format)) return EntryColour(palette, PaletteIndexAt(format, row, x));
    TBgra c{};
    // The offset x * bits / 8 reaches pixel x, which is then read as a one-pixel row.
    ReadRow(format, row + static_cast<std::ptrdiff_t>(x) * BitsPerPixel(format) / 8, 1, palette,
            &c);
    return c;
}

void WritePixel(TPixelFormat format, std::uint8_t* row, int x, const TBgra& c,
                const std::vector<TPaletteEntry>& palette) {
    if (IsPaletteFormat(format)) {
        // No quantizer is used here: each call searches the usable entries afresh, which keeps
        // single-pixel writes free of allocation.
        PutPaletteIndex(format, row, x, NearestIndex(Usable(palette, format), c));
        return;
    }
    WriteColourRow(format, row + static_cast<std::ptrdiff_t>(x) * BitsPerPixel(format) / 8, 1, &c);
}
