// Small PNG pictures with transparency, built byte by byte, and what a reduction to half size
// must make of them. Each is 6 x 2 pixels, both rows alike, so half size is 3 x 1 and every
// target pixel averages one pair of a row. With the default key (green 00FF00) and a blue
// background the expected pixels below are worked out by hand: the middle pair of every
// picture is fully transparent (it takes the background, and --alpha makes it transparent);
// the outer pairs mix counted pixels with hidden ones whose stored colour must not show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PngBytes.h"
#include "Types.h"

struct TAlphaFixture {
    std::string Name;
    TBytes Png;
    std::vector<TColor> Expected;  // the 3 x 1 result, left to right
};

inline constexpr TColor kFixtureBackground = RGB(0, 0, 255);

namespace AlphaFixtureDetail {
// Two alike rows, each with filter byte 0.
inline TBytes TwoRows(const TBytes& row) {
    TBytes rows{0};
    rows.insert(rows.end(), row.begin(), row.end());
    rows.push_back(0);
    rows.insert(rows.end(), row.begin(), row.end());
    return rows;
}
inline TBytes Picture(int depth, int colourType, const TBytes& row,
                      const std::vector<std::uint32_t>& palette = {}, const TBytes& trns = {}) {
    PngBytes png;
    png.Ihdr(6, 2, depth, colourType);
    if (!palette.empty()) png.Plte(palette);
    if (!trns.empty()) png.Chunk("tRNS", trns);
    png.Idat(TwoRows(row)).Iend();
    return png.Bytes();
}
}  // namespace AlphaFixtureDetail

inline std::vector<TAlphaFixture> AlphaFixtures() {
    using AlphaFixtureDetail::Picture;
    const TColor bg = kFixtureBackground;
    return {
        // Editor leftovers and black under alpha 0.
        {"rgba_garbage_under_alpha0",
         Picture(8, 6, {200, 0, 0, 255, 17,  99,  3,   0,  //
                        0,   0, 0, 0,   255, 255, 255, 0,  //
                        100, 0, 0, 255, 0,   0,   0,   0}),
         {RGB(200, 0, 0), bg, RGB(100, 0, 0)}},
        {"rgba16_garbage_under_alpha0",
         Picture(16, 6,
                 {0xC8, 0xC8, 0, 0, 0, 0, 0xFF, 0xFF, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0, 0,
                  0,    0,    0, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0,    0, 0,  //
                  0x64, 0x64, 0, 0, 0, 0, 0xFF, 0xFF, 9,    9,    9,    9,    9,    9,    0, 0}),
         {RGB(200, 0, 0), bg, RGB(100, 0, 0)}},
        // Gray and alpha; a half-transparent pixel counts with its gray.
        {"gray_alpha",
         Picture(8, 4, {200, 255, 50, 0, 0, 0, 0, 0, 90, 128, 10, 0}),
         {RGB(200, 200, 200), bg, RGB(90, 90, 90)}},
        // Entry 1 is transparent, entry 2 is the same black but opaque and counts.
        {"palette_one_transparent_entry",
         Picture(8, 3, {0, 1, 1, 1, 2, 3}, {0xC80000, 0x000000, 0x000000, 0x640000}, {255, 0}),
         {RGB(200, 0, 0), bg, RGB(50, 0, 0)}},
        // Several alpha levels in the palette: entry 1 invisible, entry 2 a quarter visible.
        {"palette_alpha_levels",
         Picture(8, 3, {0, 1, 1, 1, 2, 3}, {0xC80000, 0x000000, 0x280000, 0x640000}, {255, 0, 64}),
         {RGB(200, 0, 0), bg, RGB(70, 0, 0)}},
        // One transparent colour; (17, 99, 4) differs from it by one and counts.
        {"truecolour_trns",
         Picture(8, 2, {200, 0, 0, 17, 99, 3, 17, 99, 3, 17, 99, 3, 100, 0, 0, 17, 99, 4}, {},
                 {0, 17, 0, 99, 0, 3}),
         {RGB(200, 0, 0), bg, RGB(58, 49, 2)}},
        // 2-bit gray, levels 0, 85, 170, 255; level 1 is transparent: 3 1 | 1 1 | 2 0.
        {"gray2_trns",
         Picture(2, 0, {0xD5, 0x80}, {}, {0, 1}),
         {RGB(255, 255, 255), bg, RGB(85, 85, 85)}},
        // Opaque key colour beside transparency: both drop out.
        {"key_colour_and_transparency",
         Picture(8, 6, {0,   255, 0, 255, 200, 0, 0, 255,  //
                        0,   255, 0, 255, 9,   9, 9, 0,    //
                        100, 0,   0, 255, 5,   5, 5, 0}),
         {RGB(200, 0, 0), bg, RGB(100, 0, 0)}},
        // Anti-aliased edge: partial alpha, down to 1, keeps its colour and counts.
        {"partial_alpha_edge",
         Picture(8, 6, {200, 0, 0, 255, 40, 0, 0, 64,  //
                        9,   9, 9, 0,   9,  9, 9, 0,   //
                        100, 0, 0, 1,   9,  9, 9, 0}),
         {RGB(120, 0, 0), bg, RGB(100, 0, 0)}},
    };
}
