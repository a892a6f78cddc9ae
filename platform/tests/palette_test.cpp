/*
 * Checks row-size padding, gray-ramp colour tables, conversion between colour tables and palette
 * handles, and nearest-colour lookup, including empty and null inputs.
 */
#include <gtest/gtest.h>

#include "Palette.h"

TEST(PaletteUtils, LineSizePadsToFourBytes) {
    struct Case {
        int width, bits, expected;
    };
    // Rows round up to a multiple of four bytes: 5 pixels at 24 bits is 15 bytes, padded to 16; 33
    // pixels at 1 bit need 33 bits, so 5 bytes, padded to 8; width 0 stays 0.
    for (const Case c :
         {Case{1, 1, 4}, {5, 24, 16}, {10, 4, 8}, {0, 24, 0}, {3, 32, 12}, {33, 1, 8}, {4, 8, 4}})
        EXPECT_EQ(GetLineSize(c.width, c.bits), c.expected) << c.width << "x" << c.bits;
    // The 64-bit variant takes sizes beyond int: 2,000,000,000 pixels at 4 bytes each is
    // 8,000,000,000.
    EXPECT_EQ(GetLineSize64(2'000'000'000, 32), 8'000'000'000);
}

TEST(PaletteUtils, GrayRamps) {
    TRGBQuad table[256];
    EXPECT_EQ(CreateGrayScalePalette(table, 8), 256);
    EXPECT_EQ(table[128], (TRGBQuad{128, 128, 128, 0}));
    // A depth of 16 still fills only the 256 entries the table holds.
    EXPECT_EQ(CreateGrayScalePalette(table, 16), 256);
    // Two bits give four evenly spaced levels, 0, 85, 170 and 255, steps of 255/3; four bits at 78
    // give sixteen levels in steps of 255/15 = 17.
    EXPECT_EQ(CreateGrayScalePalette(table, 2), 4);
    EXPECT_EQ(table[1].rgbRed, 85);
    EXPECT_EQ(table[2].rgbGreen, 170);
    EXPECT_EQ(table[3].rgbBlue, 255);
    EXPECT_EQ(CreateGrayScalePalette(table, 1), 2);
    EXPECT_EQ(table[1], (TRGBQuad{255, 255, 255, 0}));
    EXPECT_EQ(CreateGrayScalePalette(table, 4), 16);
    EXPECT_EQ(table[15].rgbRed, 255);
    EXPECT_EQ(table[1].rgbRed, 17);
}

TEST(PaletteUtils, TableToPaletteAndBack) {
    TRGBQuad table[256] = {{1, 2, 3, 0}, {40, 50, 60, 0}, {255, 0, 128, 0}};
    HPALETTE palette = CreatePaletteHandle(table, 3);
    ASSERT_EQ(palette->Entries.size(), 3u);
    // The first three fields swap places between the two types, so the table's {1, 2, 3} becomes
    // the entry {3, 2, 1}.
    EXPECT_EQ(palette->Entries[0], (TPaletteEntry{3, 2, 1, 0}));  // red, green, blue order
    TRGBQuad back[256] = {};
    EXPECT_EQ(GetPaletteColorTable(palette.get(), back), 3);
    EXPECT_EQ(back[2], (TRGBQuad{255, 0, 128, 0}));
    EXPECT_EQ(CreatePaletteHandle(table, 0)->Entries.size(), 0u);
    EXPECT_EQ(GetPaletteColorTable(nullptr, back), 0);
}

TEST(PaletteUtils, NearestIndex) {
    const TPaletteEntry entries[] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {250, 0, 0, 0}};
    HPALETTE palette = CreatePalette(entries);
    // Red maps to (250,0,0) at a distance of 5, against 255 to black; light gray goes to white and
    // near-black to black.
    EXPECT_EQ(GetNearestPaletteIndex(palette.get(), RGB(255, 0, 0)), 2);
    EXPECT_EQ(GetNearestPaletteIndex(palette.get(), RGB(200, 200, 200)), 1);
    EXPECT_EQ(GetNearestPaletteIndex(palette.get(), RGB(10, 10, 10)), 0);
    HPALETTE empty = CreatePalette({});
    // With no entries, or no palette at all, there is no index to give, so the result is -1.
    EXPECT_EQ(GetNearestPaletteIndex(empty.get(), RGB(1, 2, 3)), -1);
    EXPECT_EQ(GetNearestPaletteIndex(nullptr, RGB(1, 2, 3)), -1);
}
