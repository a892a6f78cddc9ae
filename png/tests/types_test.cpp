/*
 * Tests NotifyProgress, which turns a percentage into a progress stage on the bitmap's OnProgress,
 * and the Adam7 pass dimension helpers.
 */
#include <gtest/gtest.h>

#include "Adam7.h"
#include "ZudPixelFormat.h"
#include "ZudProgress.h"

TEST(PngTypes, NotifyProgressStagesAndClamp) {
    TBitmap bitmap;
    std::vector<std::pair<TProgressStage, int>> seen;
    bitmap.OnProgress = [&](TObject* sender, TProgressStage stage, std::uint8_t percent,
                            bool redraw, const TRect& r, const std::string&) {
        EXPECT_EQ(sender, &bitmap);
        EXPECT_FALSE(redraw);
        EXPECT_EQ(r, TRect{});
        seen.emplace_back(stage, percent);
    };
    // 0 maps to psStarting and 1 to 99 map to psRunning. 100 or more maps to psEnding, reported as
    // 100, so 150 gives 100.
    for (int p : {0, 1, 99, 100, 150}) EXPECT_FALSE(NotifyProgress(p, bitmap, ""));
    const std::vector<std::pair<TProgressStage, int>> expected = {
        {psStarting, 0}, {psRunning, 1}, {psRunning, 99}, {psEnding, 100}, {psEnding, 100}};
    EXPECT_EQ(seen, expected);
}

TEST(PngTypes, Adam7PassSizes) {
    // A 5x5 image: pass sizes by the published pass table.
    const int widths[7] = {1, 1, 2, 1, 3, 2, 5};
    const int heights[7] = {1, 1, 1, 2, 1, 3, 2};
    for (int p = 0; p < 7; ++p) {
        EXPECT_EQ(Adam7PassWidth(p, 5), widths[p]) << p;
        EXPECT_EQ(Adam7PassHeight(p, 5), heights[p]) << p;
    }
    // Pass 1 starts at column 4, so a 4-wide image has none. Pass 6 covers odd rows only, so a
    // 1-high image has none.
    EXPECT_EQ(Adam7PassWidth(1, 4), 0);
    EXPECT_EQ(Adam7PassHeight(6, 1), 0);
}
