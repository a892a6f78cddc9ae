#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_raster.h"

namespace {

constexpr TColor kLime = Rgb(0, 255, 0);
constexpr TColor kKey = Rgb(255, 0, 255);  // magenta
constexpr TColorBytes K = SplitColor(kKey);
constexpr TColor kBack = Rgb(0, 0, 128);
constexpr TColorBytes B = SplitColor(kBack);

class ReduceRowsTest : public testing::TestWithParam<TReduceImpl> {
  protected:
    TRaster Reduce(TRaster src, int width, int height, TColor trans = kKey, TColor back = kBack) {
        const TRaster before = src;
        TRaster dst = Reduced(GetParam(), src, width, height, trans, back);
        EXPECT_EQ(src, before) << "the source was written";
        return dst;
    }
};

INSTANTIATE_TEST_SUITE_P(Impl, ReduceRowsTest, testing::ValuesIn(AllReduceImpls()), ImplName);

// Hand-worked reductions. Gray values are chosen so that truncation and the box boundaries both
// show: a wrong boundary or a rounded average gives a different byte.
struct TExample {
    const char* Name;
    TRaster Src;
    TRaster Expected;
    TColor Trans = kKey;
    TColor Back = kBack;
};

std::vector<TExample> Examples() {
    return {
        // Widths 5 -> 2: pixels 0-1, then 2-4. (1+2)/2 = 1, (10+20+41)/3 = 23.
        {"Width5To2", {{Gray(1), Gray(2), Gray(10), Gray(20), Gray(41)}}, {{Gray(1), Gray(23)}}},
        // Widths 3 -> 2: pixel 0, then 1-2. (20+41)/2 = 30.
        {"Width3To2", {{Gray(7), Gray(20), Gray(41)}}, {{Gray(7), Gray(30)}}},
        // Widths 5 -> 3: pixel 0, 1-2, 3-4. (100+201)/2 = 150.
        {"Width5To3",
         {{Gray(7), Gray(20), Gray(41), Gray(100), Gray(201)}},
         {{Gray(7), Gray(30), Gray(150)}}},
        {"Height5To2",
         {{Gray(1)}, {Gray(2)}, {Gray(10)}, {Gray(20)}, {Gray(41)}},
         {{Gray(1)}, {Gray(23)}}},
        {"Height3To2", {{Gray(7)}, {Gray(20)}, {Gray(41)}}, {{Gray(7)}, {Gray(30)}}},
        {"Height5To3",
         {{Gray(7)}, {Gray(20)}, {Gray(41)}, {Gray(100)}, {Gray(201)}},
         {{Gray(7)}, {Gray(30)}, {Gray(150)}}},
        // Channels are averaged separately: (10+21)/2, (20+41)/2, (30+61)/2.
        {"ChannelsApart", {{Bgr(10, 20, 30), Bgr(21, 41, 61)}}, {{Bgr(15, 30, 45)}}},
        // Rows average to 90 and (10+21)/2 = 15, giving (90+15)/2 = 52, not the mean 40 of the
        // three counted pixels.
        {"AverageOfRowAverages", {{Gray(90), K}, {Gray(10), Gray(21)}}, {{Gray(52)}}},
        // Key pixels are left out of a box: (3+6)/2 = 4 and 9, then (4+9)/2 = 6.
        {"KeyLeftOutOfBoxes", {{Gray(3), Gray(6), K}, {Gray(9), K, K}}, {{Gray(6)}}},
        // With the key (254, 0, 254), the top row averages to (763/3, 0, 763/3), the key
        // itself, and drops out of the vertical pass; the bottom row gives (30+31)/2.
        {"AverageEqualToKeyDropsOut",
         {{Bgr(253, 0, 253), Bgr(255, 0, 255), Bgr(255, 0, 255)},
          {Gray(30), Gray(31), Bgr(254, 0, 254)}},
         {{Gray(30)}},
         Rgb(254, 0, 254)},
        {"AllKeyGivesBackground", {{K, K, K}, {K, K, K}}, {{B, B}}},
        {"AllKeyToOnePixel", {{K, K, K}, {K, K, K}}, {{B}}},
        {"ConstantStaysConstant",
         {{Gray(77), Gray(77), Gray(77)}, {Gray(77), Gray(77), Gray(77)}},
         {{Gray(77), Gray(77)}}},
        // A column of keys becomes background; its neighbour keeps its own average.
        {"KeyColumn", {{K, Gray(40)}, {K, Gray(61)}}, {{B, Gray(50)}}},
        // Wider target: output x takes source floor(x*2/5) .. floor((x+1)*2/5) - 1, so outputs
        // 0, 1 and 3 are empty boxes.
        {"WiderTarget", {{Gray(10), Gray(20)}}, {{B, B, Gray(10), B, Gray(20)}}},
        {"WiderTargetWithKey", {{K, Gray(20)}}, {{B, B, B, B, Gray(20)}}},
        // Taller target, likewise by rows: rows 0, 1 and 3 are empty.
        {"TallerTarget",
         {{Gray(10), Bgr(1, 2, 3)}, {Gray(20), K}},
         {{B, B}, {B, B}, {Gray(10), Bgr(1, 2, 3)}, {B, B}, {Gray(20), B}}},
        {"LargerBothWays", {{Gray(9)}}, {{B, B}, {B, Gray(9)}}},
        // Pure red as the key is the pixel 0, 0, 255; pure blue (255, 0, 0) is another colour.
        {"PureRedKey",
         {{Bgr(0, 0, 255), Bgr(255, 0, 0)}},
         {{Bgr(0, 255, 0), Bgr(255, 0, 0)}},
         0x0000FF,
         0x00FF00},
        // The top byte of either colour plays no part.
        {"TopByteIgnored",
         {{Bgr(0, 0, 255), Bgr(255, 0, 0)}},
         {{Bgr(0, 255, 0), Bgr(255, 0, 0)}},
         0x5A0000FF,
         static_cast<TColor>(0xFF00FF00)},
    };
}

// Copies of a raster side by side. Box k covers floor(k*N/n) .. floor((k+1)*N/n) - 1, so
// reducing the copies gives copies of the reduction; ReduceRows takes another path through
// long rows of equal boxes than through a few boxes.
TRaster Tiled(const TRaster& raster, int copies) {
    TRaster tiled(raster.Width() * copies, raster.Height());
    for (int y = 0; y < raster.Height(); ++y)
        for (int x = 0; x < tiled.Width(); ++x) tiled.Set(x, y, raster.Get(x % raster.Width(), y));
    return tiled;
}

TEST_P(ReduceRowsTest, HandWorkedExamples) {
    for (const TExample& example : Examples()) {
        const int width = example.Expected.Width();
        const int height = example.Expected.Height();
        EXPECT_EQ(Reduce(example.Src, width, height, example.Trans, example.Back), example.Expected)
            << example.Name;
        EXPECT_EQ(Reduce(Tiled(example.Src, 40), width * 40, height, example.Trans, example.Back),
                  Tiled(example.Expected, 40))
            << example.Name << " tiled";
    }
}

// A pixel one step from the key in any byte is a colour like any other.
TEST_P(ReduceRowsTest, PixelOffByOneFromKeyCounts) {
    const TColor key = Rgb(200, 150, 100);
    struct TCase {
        TColorBytes Near;
        TColorBytes Expected;  // (Near + black) / 2
    };
    for (const TCase& c : {TCase{Bgr(101, 150, 200), Bgr(50, 75, 100)},
                           {Bgr(99, 150, 200), Bgr(49, 75, 100)},
                           {Bgr(100, 151, 200), Bgr(50, 75, 100)},
                           {Bgr(100, 149, 200), Bgr(50, 74, 100)},
                           {Bgr(100, 150, 201), Bgr(50, 75, 100)},
                           {Bgr(100, 150, 199), Bgr(50, 75, 99)}}) {
        const TRaster src{{c.Near, Bgr(0, 0, 0)}};
        EXPECT_EQ(Reduce(src, 1, 1, key), (TRaster{{c.Expected}})) << Describe(src);
    }
    // The key itself drops out, leaving black alone.
    EXPECT_EQ(Reduce(TRaster{{Bgr(100, 150, 200), Bgr(0, 0, 0)}}, 1, 1, key),
              (TRaster{{Bgr(0, 0, 0)}}));
}

TRaster Patterned(int width, int height, TColorBytes sprinkle) {
    TRaster raster(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            raster.Set(x, y,
                       (x * 7 + y * 3) % 5 == 0 ? sprinkle : Bgr(x * 13 + y, y * 29 + x, x ^ y));
    return raster;
}

TEST_P(ReduceRowsTest, FullSizeReplacesOnlyKeyPixels) {
    const TRaster src = Patterned(9, 6, K);
    TRaster expected = src;
    for (int y = 0; y < src.Height(); ++y)
        for (int x = 0; x < src.Width(); ++x)
            if (src.Get(x, y) == K) expected.Set(x, y, B);
    EXPECT_EQ(Reduce(src, 9, 6), expected);
}

// The window starts with both colours lime green, so a full-size run changes nothing.
TEST_P(ReduceRowsTest, FullSizeWithInitialColoursReturnsTheSource) {
    const TRaster src = Patterned(9, 6, SplitColor(kLime));
    EXPECT_EQ(Reduce(src, 9, 6, kLime, kLime), src);
}

TEST_P(ReduceRowsTest, RowPaddingIsNeitherReadNorWritten) {
    // Five pixels in rows of 16 bytes, as a bitmap pads them. Reads past a row are left to
    // AddressSanitizer, which sees the other tests' rows end exactly at their last pixel.
    TRaster src(5, 4, 1);
    TRaster dst(2, 2, 10, 0xEE);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) src.Set(x, y, Gray(10 * (x + 1) + y));
    TRowTable srcRows = src.Rows();
    for (unsigned char* row : srcRows) row[15] = 250;
    const std::vector<unsigned char> srcBefore = src.Storage();

    GetParam().Run(srcRows, dst.Rows(), 5, 2, kKey, kBack, ProgressCallback{});

    EXPECT_EQ(src.Storage(), srcBefore);
    // Columns 0-1 and 2-4, rows 0-1 and 2-3: row 0 gives 15 and 40, row 1 16 and 41, ...
    EXPECT_EQ(dst.Get(0, 0), Gray(15));
    EXPECT_EQ(dst.Get(1, 0), Gray(40));
    EXPECT_EQ(dst.Get(0, 1), Gray(17));
    EXPECT_EQ(dst.Get(1, 1), Gray(42));
    for (unsigned char* row : dst.Rows())
        for (int i = 6; i < 16; ++i) EXPECT_EQ(row[i], 0xEE) << "byte " << i;
}

struct TReportLog {
    std::vector<std::string> Texts;
    void* Context = nullptr;
};

ProgressCallback Recorder(TReportLog& log) {
    return {[&log](void* context, const std::string& text) {
                log.Texts.push_back(text);
                log.Context = context;
                return 0;
            },
            &log};
}

TEST_P(ReduceRowsTest, ReportsEachRowOfEachPassInOrder) {
    TRaster src = Patterned(3, 4, K);
    TRaster dst(2, 2);
    TReportLog log;
    GetParam().Run(src.Rows(), dst.Rows(), 3, 2, kKey, kBack, Recorder(log));
    EXPECT_EQ(log.Texts,
              (std::vector<std::string>{"0 / 4 <Width>", "1 / 4 <Width>", "2 / 4 <Width>",
                                        "3 / 4 <Width>", "0 / 2 <Height>", "1 / 2 <Height>"}));
    EXPECT_EQ(log.Context, &log);
}

TEST_P(ReduceRowsTest, ReportTextsCountToTheTotals) {
    TRaster src(1, 480);
    TRaster dst(1, 240 + 1000);  // taller than the source, so the second pass has more rows
    TReportLog log;
    GetParam().Run(src.Rows(), dst.Rows(), 1, 1, kKey, kBack, Recorder(log));
    ASSERT_EQ(log.Texts.size(), 480u + 1240u);
    EXPECT_EQ(log.Texts[0], "0 / 480 <Width>");
    EXPECT_EQ(log.Texts[479], "479 / 480 <Width>");
    EXPECT_EQ(log.Texts[480], "0 / 1240 <Height>");
    EXPECT_EQ(log.Texts[1719], "1239 / 1240 <Height>");
}

// The result rows change only after the last report, so a report that throws (or a window
// that looks at the result meanwhile) sees the result as it was.
TEST_P(ReduceRowsTest, ResultUnchangedUntilTheLastReport) {
    TRaster src = Patterned(7, 5, K);
    TRaster dst(3, 2, 1, 0x11);
    dst.Fill(Bgr(1, 2, 3));
    const std::vector<unsigned char> before = dst.Storage();
    int reports = 0;
    ProgressCallback watch{[&](void*, const std::string&) {
                               EXPECT_EQ(dst.Storage(), before) << "at report " << reports;
                               ++reports;
                               return 0;
                           },
                           nullptr};
    GetParam().Run(src.Rows(), dst.Rows(), 7, 3, kKey, kBack, watch);
    EXPECT_EQ(reports, 5 + 2);
    EXPECT_NE(dst.Storage(), before);

    for (const int throwAt : {0, 3, 4, 5, 6}) {
        TRaster untouched(3, 2, 1, 0x11);
        untouched.Fill(Bgr(1, 2, 3));
        int seen = 0;
        ProgressCallback thrower{[&](void*, const std::string&) -> int {
                                     if (seen++ == throwAt) throw std::runtime_error("stop");
                                     return 0;
                                 },
                                 nullptr};
        EXPECT_THROW(GetParam().Run(src.Rows(), untouched.Rows(), 7, 3, kKey, kBack, thrower),
                     std::runtime_error);
        EXPECT_EQ(untouched.Storage(), before) << "thrown at report " << throwAt;
    }
}

TEST_P(ReduceRowsTest, WorksWithoutAListener) {
    const TRaster src = Patterned(11, 7, K);
    TRaster listened(4, 3);
    TRaster unlistened(4, 3);
    TRaster a = src, b = src;
    TReportLog log;
    GetParam().Run(a.Rows(), listened.Rows(), 11, 4, kKey, kBack, Recorder(log));
    GetParam().Run(b.Rows(), unlistened.Rows(), 11, 4, kKey, kBack, ProgressCallback{});
    EXPECT_EQ(log.Texts.size(), 7u + 3u);
    EXPECT_EQ(unlistened, listened);
}

// Inputs outside the domain are refused before any report and before any row is touched.
TEST_P(ReduceRowsTest, RefusesEmptySourcesAndZeroTargets) {
    struct TCase {
        const char* Message;
        int SrcWidth, SrcHeight, DstWidth, DstHeight;
        int NullSrcRow = -1;
        int NullDstRow = -1;
    };
    const TCase cases[] = {
        {"ReduceRows: the source has no rows", 3, 0, 1, 1},
        {"ReduceRows: the source width must be at least 1, not 0", 0, 2, 1, 1},
        {"ReduceRows: the source width must be at least 1, not -4", -4, 2, 1, 1},
        {"ReduceRows: the target has no rows", 3, 2, 1, 0},
        {"ReduceRows: the target width must be at least 1, not 0", 3, 2, 0, 1},
        {"ReduceRows: the target width must be at least 1, not -1", 3, 2, -1, 1},
        {"ReduceRows: the source has no rows", 0, 0, 0, 0},
        {"ReduceRows: source row 1 has no address", 3, 2, 1, 1, 1},
        {"ReduceRows: target row 0 has no address", 3, 2, 2, 2, -1, 0},
    };
    for (const TCase& c : cases) {
        TRaster src(std::max(c.SrcWidth, 1), c.SrcHeight);
        src.Fill(Gray(9));
        TRaster dst(std::max(c.DstWidth, 1), c.DstHeight, 2, 0x33);
        dst.Fill(Gray(1));
        const std::vector<unsigned char> srcBefore = src.Storage();
        const std::vector<unsigned char> dstBefore = dst.Storage();
        TRowTable srcRows = src.Rows();
        TRowTable dstRows = dst.Rows();
        if (c.NullSrcRow >= 0) srcRows[static_cast<std::size_t>(c.NullSrcRow)] = nullptr;
        if (c.NullDstRow >= 0) dstRows[static_cast<std::size_t>(c.NullDstRow)] = nullptr;
        TReportLog log;
        try {
            GetParam().Run(srcRows, dstRows, c.SrcWidth, c.DstWidth, kKey, kBack, Recorder(log));
            ADD_FAILURE() << "accepted: " << c.Message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        EXPECT_TRUE(log.Texts.empty()) << c.Message;
        EXPECT_EQ(src.Storage(), srcBefore) << c.Message;
        EXPECT_EQ(dst.Storage(), dstBefore) << c.Message;
    }
}

}  // namespace
