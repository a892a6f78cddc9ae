/*
 * Implements the palette helpers: building, copying and reading logical palettes, nearest-colour
 * lookup, row-size arithmetic, and conversion between palettes and RGB-quad colour tables. Colour
 * tables store their channels blue-green-red, while palette entries store them red-green-blue.
 */
#include "Palette.h"

#include <algorithm>
#include <limits>

HPALETTE CreatePalette(std::span<const TPaletteEntry> entries) {
    auto palette = std::make_unique<TLogPalette>();
    palette->Entries.assign(
        entries.begin(),
        entries.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(entries.size(), 256)));
    return palette;
}

HPALETTE CopyPalette(const TLogPalette* palette) {
    if (!palette) return nullptr;
    return std::make_unique<TLogPalette>(*palette);
}

int GetPaletteEntries(const TLogPalette* palette, int first, int count, TPaletteEntry* dest) {
    if (!palette || first < 0 || count <= 0) return 0;
    const int size = static_cast<int>(palette->Entries.size());
    if (first >= size) return 0;
    // The count is clamped to the palette's end: with 16 entries, first 10 and count 20, six
    // entries are copied.
    const int n = std::min(count, size - first);
    std::copy_n(palette->Entries.begin() + first, n, dest);
    return n;
}

int GetNearestPaletteIndex(const TLogPalette* palette, TColor color) {
    return palette ? NearestPaletteIndex(palette->Entries, color) : -1;
}

int NearestPaletteIndex(std::span<const TPaletteEntry> entries, TColor color) {
    if (entries.empty()) return -1;
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    const int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const TPaletteEntry& e = entries[static_cast<std::size_t>(i)];
        const int dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
        // At most 3 * 255^2 = 195075, well within int.
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
            // An exact match cannot be beaten; the strict comparison above keeps the first of
            // equal distances.
            if (distance == 0) break;
        }
    }
    return best;
}

int GetLineSize(int width, int bits) {
    const auto product = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(bits);
    // Width 10 at 1 bit: 10 bits round up to 2 bytes, then pad to 4. Width 3 at 24 bits: 9 bytes
    // pad to 12.
    return static_cast<int>(((product + 7u) >> 3) + 3u) & ~3;
}

std::int64_t GetLineSize64(std::int64_t width, int bits) {
    return ((width * bits + 7) / 8 + 3) & ~std::int64_t{3};
}

int CreateGrayScalePalette(TRGBQuad* table, int bits) {
    int count = 256;
    int step = 1;
    switch (bits) {
        case 1:
            count = 2;
            step = 255;
            break;
        case 2:
            count = 4;
            step = 85;
            break;
        case 4:
            count = 16;
            step = 17;
            break;
        default:
            break;
    }
    // The steps spread the levels from 0 to 255: 2 bits gives 0, 85, 170, 255, and any other bit
    // count gets 256 levels.
    for (int i = 0; i < count; ++i) {
        const auto level = static_cast<std::uint8_t>(i * step);
        table[i] = TRGBQuad{level, level, level, 0};
    }
    return count;
}

HPALETTE CreatePaletteHandle(const TRGBQuad* table, int count) {
    // A count outside 0..256 is clamped, so a negative count yields an empty palette.
    count = std::clamp(count, 0, 256);
    std::vector<TPaletteEntry> entries(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        entries[static_cast<std::size_t>(i)] = {table[i].rgbRed, table[i].rgbGreen,
                                                table[i].rgbBlue, 0};
    return CreatePalette(entries);
}

int GetPaletteColorTable(const TLogPalette* palette, TRGBQuad* table) {
    // GetPaletteEntries copies at most 256 entries, the size of this buffer.
    TPaletteEntry entries[256];
    const int n = GetPaletteEntries(palette, 0, 256, entries);
    for (int i = 0; i < n; ++i)
        table[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    return n;
}
