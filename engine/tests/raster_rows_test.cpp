/*
 * Checks the byte-level colour helpers the reductions rest on: SplitColor turns a colour value
 * whose low byte is red into blue, green and red bytes, the order WritePixel stores them in a
 * pixel; PixelMatches compares a pixel with a key byte for byte; PixelAt steps three bytes per
 * pixel.
 */
#include <gtest/gtest.h>

#include <array>

#include "RasterRows.h"
#include "test_raster.h"

namespace {

TEST(ColorBytes, RedIsTheLowByteOfAValueAndTheLastByteOfAPixel) {
    EXPECT_EQ(SplitColor(0x0000FF), Bgr(0, 0, 255));
    EXPECT_EQ(SplitColor(0xFF0000), Bgr(255, 0, 0));
    EXPECT_EQ(SplitColor(0x00FF00), Bgr(0, 255, 0));
    // 0x123456 splits to blue 0x12, green 0x34, red 0x56, so the value's bytes read from high to
    // low give the pixel's bytes in memory order.
    EXPECT_EQ(SplitColor(0x123456), Bgr(0x12, 0x34, 0x56));

    std::array<unsigned char, 3> pixel{};
    WritePixel(pixel, SplitColor(0x0000FF));
    EXPECT_EQ(pixel, (std::array<unsigned char, 3>{0, 0, 255}));
    const std::array<unsigned char, 3> blue{255, 0, 0};
    EXPECT_TRUE(PixelMatches(blue, SplitColor(0xFF0000)));
    EXPECT_FALSE(PixelMatches(blue, SplitColor(0x0000FF)));
}

TEST(ColorBytes, TopByteIsIgnored) {
    for (const TColor top : {0x01000000, 0x12000000, 0x7F000000, static_cast<TColor>(0xFF000000)}) {
        EXPECT_EQ(SplitColor(top | 0x00A0B0C0), SplitColor(0x00A0B0C0)) << top;
        EXPECT_EQ(SplitColor(top), SplitColor(0));
    }
    // -1 has every bit set; with the top byte dropped, the three colour bytes are each 255, which
    // is white.
    EXPECT_EQ(SplitColor(-1), Bgr(255, 255, 255));
}

TEST(ColorBytes, KeyTestIsExactInEveryByte) {
    const TColorBytes key = SplitColor(Rgb(200, 150, 100));  // red 200, green 150, blue 100
    const std::array<unsigned char, 3> exact{100, 150, 200};
    EXPECT_TRUE(PixelMatches(exact, key));
    for (int byte = 0; byte < 3; ++byte) {
        for (const int delta : {-1, +1}) {
            std::array<unsigned char, 3> near = exact;
            near[static_cast<std::size_t>(byte)] =
                static_cast<unsigned char>(near[static_cast<std::size_t>(byte)] + delta);
            EXPECT_FALSE(PixelMatches(near, key)) << "byte " << byte << " off by " << delta;
        }
    }
}

TEST(ColorBytes, PixelAtAddressesThreeBytesPerPixel) {
    std::array<unsigned char, 9> row{};
    WritePixel(PixelAt(row.data(), 1), Bgr(1, 2, 3));
    // Pixel 1 starts at byte 3, and only its three bytes change.
    EXPECT_EQ(row, (std::array<unsigned char, 9>{0, 0, 0, 1, 2, 3, 0, 0, 0}));
    const unsigned char* constRow = row.data();
    EXPECT_TRUE(PixelMatches(PixelAt(constRow, 1), Bgr(1, 2, 3)));
}

}  // namespace
