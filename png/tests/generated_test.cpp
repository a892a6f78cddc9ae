// Files written by libpng from random samples, for every colour type, depth, filter and
// interlace method, decode to the pixels libpng reads back.
#include <gtest/gtest.h>
#include <png.h>

#include <random>

#include "support/Decode.h"
#include "support/Oracle.h"

namespace {
// A PNG colour type, its bit depth, and the samples per pixel that go with that type.
struct TKind {
    int ColorType, Depth, Channels;
};
// Each colour type and depth pair the PNG standard allows, 15 in all.
const TKind kKinds[] = {{0, 1, 1}, {0, 2, 1},  {0, 4, 1},  {0, 8, 1}, {0, 16, 1},
                        {2, 8, 3}, {2, 16, 3}, {3, 1, 1},  {3, 2, 1}, {3, 4, 1},
                        {3, 8, 1}, {4, 8, 2},  {4, 16, 2}, {6, 8, 4}, {6, 16, 4}};
// PNG_ALL_FILTERS lets libpng choose a filter per row, so several filter types can appear in one
// file.
const int kFilters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                        PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
// 1 by 1 and the odd sizes leave some Adam7 passes empty or partial, and at low depths give rows
// that end mid-byte.
const int kSizes[][2] = {{1, 1}, {4, 3}, {13, 11}, {37, 9}};
}  // namespace

TEST(GeneratedFiles, EveryKindFilterAndInterlaceMatchesLibpng) {
    // A fixed seed gives the same samples on every run.
    std::mt19937 rng(7);
    int checked = 0;
    for (const TKind& k : kKinds) {
        for (int filters : kFilters) {
            for (bool interlace : {false, true}) {
                for (const auto& size : kSizes) {
                    const int w = size[0], h = size[1];
                    SCOPED_TRACE(testing::Message()
                                 << "type " << k.ColorType << " depth " << k.Depth << " filters "
                                 << filters << " interlace " << interlace << " " << w << "x" << h);
                    // Bits per row rounded up to bytes: 13 pixels of one 1-bit sample need (13 +
                    // 7) / 8 = 2 bytes.
                    const std::size_t rowBytes =
                        (static_cast<std::size_t>(w * k.Channels * k.Depth) + 7) / 8;
                    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(h));
                    // Smooth samples give the adaptive filters something to choose; noise on top.
                    for (std::size_t i = 0; i < rows.size(); ++i)
                        rows[i] = static_cast<std::uint8_t>((i * 3) + (rng() % 16));
                    const auto file =
                        LibpngEncode(w, h, k.Depth, k.ColorType, interlace, filters, rows);
                    ASSERT_FALSE(file.empty());
                    const TRgbaImage oracle = LibpngDecode(file);
                    ASSERT_EQ(oracle.Error, "");
                    for (bool buffered : {false, true}) {
                        // Each file is decoded twice, once with buffered set and once without, and
                        // both results must match libpng.
                        const TDecoded d = DecodePng(file, buffered);
                        ASSERT_EQ(d.Error, "");
                        const TRgbaImage ours =
                            FromZudpng(*d.Png, d.Png->HasAlpha ? &d.Alpha() : nullptr);
                        ASSERT_EQ(ours.Pixels, oracle.Pixels);
                        // Bit 4 of the colour type marks alpha, so only types 4 and 6 set
                        // HasAlpha.
                        EXPECT_EQ(d.Png->HasAlpha, (k.ColorType & 4) != 0);
                    }
                    ++checked;
                }
            }
        }
    }
    // 15 kinds, 6 filter choices, 2 interlace modes and 4 sizes make 720 files checked.
    EXPECT_EQ(checked, 15 * 6 * 2 * 4);
}
