/*
 * Tests ReduceImage from outside. A palette source and a 32-bit target both come back as 24-bit.
 * The progress callback gets one step per source column, then one per result row, then the window
 * title, and the key colour drops out of the averages. An empty source or a zero-width target
 * raises EInvalidGraphicOperation with its own message before any report is made or either bitmap
 * changes format.
 */
#include <gtest/gtest.h>

#include "Reduce.h"

namespace {
// Green, the key colour in both tests; the second test also passes it as the background.
constexpr TColor G = RGB(0, 255, 0);

TEST(ReduceImage, ConvertsBothBitmapsAndReportsRowsThenTheTitle) {
    // A palette source: the glue must bring it to 24 bits before building row tables.
    const TPaletteEntry entries[] = {{0, 255, 0, 0}, {200, 0, 0, 0}, {100, 0, 0, 0}};
    TBitmap source;
    source.SetPixelFormat(pf8bit);
    source.SetPalette(CreatePalette(entries));
    source.SetSize(4, 4);
    source.ScanLine(0)[1] = 1;
    source.ScanLine(0)[2] = 2;
    TBitmap result;
    result.SetPixelFormat(pf32bit);
    // 2 x 2 from a 4 x 4 source, so each result pixel averages one 2 x 2 box.
    result.SetHeight(2);
    result.SetWidth(2);
    std::vector<std::string> texts;
    ReduceImage(source, result, G, RGB(0, 0, 255),
                [&](const std::string& t) { texts.push_back(t); });
    EXPECT_EQ(source.GetPixelFormat(), pf24bit);
    EXPECT_EQ(result.GetPixelFormat(), pf24bit);
    // Four source columns, then the two result rows, then the title; the order is part of what is
    // checked.
    const std::vector<std::string> expected = {"0 / 4 <Width>", "1 / 4 <Width>",  "2 / 4 <Width>",
                                               "3 / 4 <Width>", "0 / 2 <Height>", "1 / 2 <Height>",
                                               kWindowTitle};
    EXPECT_EQ(texts, expected);
    // Top-left box: key and red 200 over key rows -> 200; top-right: red 100 and key -> 100.
    EXPECT_EQ(result.GetPixel(0, 0), RGB(200, 0, 0));
    EXPECT_EQ(result.GetPixel(1, 0), RGB(100, 0, 0));
    // The bottom-left box holds only key pixels, so it takes the background blue.
    EXPECT_EQ(result.GetPixel(0, 1), RGB(0, 0, 255));
}

// Both calls must throw before the callback runs, and the 32-bit result must keep its format.
TEST(ReduceImage, EmptyPicturesAreRefusedBeforeAnythingChanges) {
    TBitmap empty, result;
    result.SetPixelFormat(pf32bit);
    result.SetSize(2, 2);
    int reports = 0;
    try {
        ReduceImage(empty, result, G, G, [&](const std::string&) { ++reports; });
        ADD_FAILURE() << "an empty source was reduced";
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "no source picture to reduce");
    }
    TBitmap source, none;
    source.SetPixelFormat(pf24bit);
    source.SetSize(3, 3);
    none.SetPixelFormat(pf24bit);
    // Zero width with a positive height still counts as no pixels.
    none.SetSize(0, 2);
    try {
        ReduceImage(source, none, G, G, [&](const std::string&) { ++reports; });
        ADD_FAILURE() << "an empty target was filled";
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "the target size has no pixels");
    }
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(result.GetPixelFormat(), pf32bit);
}
}  // namespace
