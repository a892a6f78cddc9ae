// Which pixels a load hides. libpng is the oracle for PNG: every file of the public
// conformance suite that carries alpha or tRNS, read with its transparency expanded to an
// alpha channel and 16-bit samples cut to their high byte, hides exactly its alpha-0 pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "HiddenPixels.h"
#include "LibpngRead.h"
#include "Workflow.h"

namespace {
namespace fs = std::filesystem;

// 1 where libpng gives alpha 0, row by row; empty when libpng fails or finds no alpha at all.
std::vector<std::uint8_t> ZeroAlphaByLibpng(const fs::path& file, int& width, int& height) {
    const TLibpngRows png = LibpngReadFile(
        file, PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_GRAY_TO_RGB);
    std::vector<std::uint8_t> zero;
    if (!png.Error.empty()) return zero;
    width = png.Width;
    height = png.Height;
    if (png.Channels == 4)
        for (const auto& row : png.Rows)
            for (int x = 0; x < width; ++x) zero.push_back(row[4 * x + 3] == 0 ? 1 : 0);
    return zero;
}

TEST(HiddenPixels, PngSuiteTransparencyAsLibpngReadsIt) {
    if (!fs::is_directory(PngSuiteDir())) {
        if (PngSuiteRequired()) FAIL() << "PNG suite folder missing: " << PngSuiteDir();
        GTEST_SKIP() << "PNG suite folder not found: " << PngSuiteDir()
                     << " (set VITRANE_PNGSUITE to its path)";
    }
    RegisterPictureFormats();
    int withTransparency = 0, withHidden = 0;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(PngSuiteDir()))
        if (e.path().extension() == ".png" && e.path().filename().string()[0] != 'x')
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        int w = 0, h = 0;
        const std::vector<std::uint8_t> zero = ZeroAlphaByLibpng(file, w, h);
        TBitmap picture;
        THiddenPixels hidden;
        ASSERT_EQ(LoadPicture(picture, hidden, file.string()), kLoadOk) << file;
        if (zero.empty()) {
            EXPECT_TRUE(hidden.Empty()) << file << " has no transparency";
            continue;
        }
        ++withTransparency;
        if (std::count(zero.begin(), zero.end(), 1) == 0) {
            EXPECT_TRUE(hidden.Empty()) << file << " hides nothing";
            continue;
        }
        ++withHidden;
        ASSERT_FALSE(hidden.Empty()) << file;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (hidden.Hidden(x, y) != (zero[static_cast<std::size_t>(y * w + x)] != 0))
                    ++wrong;
        EXPECT_EQ(wrong, 0) << file;
    }
    UnregisterPictureFormats();
    // The suite has many such files; a folder without them would test nothing.
    EXPECT_GE(withTransparency, 20);
    EXPECT_GE(withHidden, 10);
}

// A 32-bit picture (a BMP with an alpha mask, a pasted picture) hides its alpha-0 pixels,
// unless every alpha is 0: then the fourth byte was never alpha.
TEST(HiddenPixels, ThirtyTwoBitAlpha) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> alpha;  // 3 x 1
        std::vector<bool> hidden;
    };
    for (const Case& c : {Case{"mixed", {255, 0, 1}, {false, true, false}},
                          Case{"all opaque", {255, 255, 255}, {false, false, false}},
                          Case{"all zero", {0, 0, 0}, {false, false, false}}}) {
        TBitmap b;
        b.SetPixelFormat(pf32bit);
        b.SetSize(3, 1);
        for (int x = 0; x < 3; ++x) b.ScanLine(0)[4 * x + 3] = c.alpha[static_cast<std::size_t>(x)];
        const THiddenPixels hidden = THiddenPixels::Of(b);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(hidden.Hidden(x, 0), c.hidden[static_cast<std::size_t>(x)]) << c.name << x;
    }
}

TEST(HiddenPixels, PaintingWritesOnlyTheHiddenPixels) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            b.SetPixel(x, y, RGB(10 * x, 20 * y, 7));
            b.ScanLine(y)[4 * x + 3] = (x + y) % 2 ? 0 : 200;
        }
    const THiddenPixels hidden = THiddenPixels::Of(b);
    b.SetPixelFormat(pf24bit);
    PaintHiddenPixels(b, hidden, RGB(1, 2, 3));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(b.GetPixel(x, y), (x + y) % 2 ? RGB(1, 2, 3) : RGB(10 * x, 20 * y, 7));
    // Nothing hidden: the picture stays as it is.
    TBitmap opaque;
    opaque.SetPixelFormat(pf24bit);
    opaque.SetSize(1, 1);
    PaintHiddenPixels(opaque, THiddenPixels::Of(opaque), RGB(1, 2, 3));
    EXPECT_EQ(opaque.GetPixel(0, 0), RGB(0, 0, 0));
}
}  // namespace
