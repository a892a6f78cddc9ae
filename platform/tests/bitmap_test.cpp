/*
 * Tests TBitmap's pixel storage: row layout, conversions between pixel formats and palettes,
 * resizing, copying and swapping, the transparent colour, clipboard handles, StretchDraw and a
 * large picture. Each test builds small bitmaps through SetPixelFormat, SetSize and SetPixel or
 * raw ScanLine bytes, then checks pixels or bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Bitmap.h"

namespace {
void FillGradient(TBitmap& b, int w, int h) {
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    // Colours vary by pixel. RGB masks each sample to 8 bits, so x*37+3 wraps rather than spilling
    // into the next channel: for x=7 it is 262, stored as 6.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixel(x, y, RGB(x * 37 + 3, y * 53 + 1, (x ^ y) * 29));
}

TEST(Bitmap, RowsArePaddedAndCountedFromTheTop) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(5, 3);
    // 5 pixels of 3 bytes make 15 bytes, padded up to the next multiple of 4, which is 16.
    EXPECT_EQ(b.RowSize(), 16);
    // Rows lie one RowSize apart, with row 1 directly after row 0.
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), 16);
    b.ScanLine(0)[0] = 0xFF;  // blue byte of the top-left pixel
    EXPECT_EQ(b.GetPixel(0, 0), RGB(0, 0, 255));
    // A row outside 0..Height-1 raises instead of returning a pointer.
    EXPECT_THROW(b.ScanLine(3), EInvalidGraphicOperation);
    EXPECT_THROW(b.ScanLine(-1), EInvalidGraphicOperation);
}

TEST(Bitmap, TwentyFourToThirtyTwoAndBackKeepsEveryColourByte) {
    TBitmap b;
    FillGradient(b, 9, 4);
    std::vector<std::uint8_t> before;
    // 9 pixels of 3 bytes make 27 bytes of colour per row; the padding byte is left out of the
    // comparison.
    for (int y = 0; y < 4; ++y) before.insert(before.end(), b.ScanLine(y), b.ScanLine(y) + 27);
    b.SetPixelFormat(pf32bit);
    // 9 pixels of 4 bytes make 36 bytes, already a multiple of 4.
    EXPECT_EQ(b.RowSize(), 36);
    // The green byte of pixel 3 on row 2 sits at offset 4*3+1 in the 32-bit row and 3*3+1 in the
    // saved 24-bit row.
    EXPECT_EQ(b.ScanLine(2)[4 * 3 + 1], before[2 * 27 + 3 * 3 + 1]);
    b.SetPixelFormat(pf24bit);
    std::vector<std::uint8_t> after;
    for (int y = 0; y < 4; ++y) after.insert(after.end(), b.ScanLine(y), b.ScanLine(y) + 27);
    EXPECT_EQ(before, after);
}

TEST(Bitmap, FiveAndSixBitSamplesScaleByReplication) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(2, 1);
    b.SetPixel(0, 0, RGB(255, 128, 7));
    b.SetPixel(1, 0, RGB(8, 4, 132));
    // Worked: 255 in 5 bits is 31, 128 in 6 bits is 32, and 7 in 5 bits is 0.
    b.SetPixelFormat(pf16bit);
    // 5-6-5 words: red 31, green 32, blue 0 -> 0xFC00; red 1, green 1, blue 16 -> 0x0830.
    EXPECT_EQ(b.ScanLine(0)[0] | (b.ScanLine(0)[1] << 8), 0xFC00);
    EXPECT_EQ(b.ScanLine(0)[2] | (b.ScanLine(0)[3] << 8), 0x0830);
    b.SetPixelFormat(pf24bit);
    // Widening to 8 bits repeats the top bits into the low ones. Green 32 is 100000, which becomes
    // 10000010 = 130; red 31 becomes 255.
    EXPECT_EQ(b.GetPixel(0, 0), RGB(255, 130, 0));
    EXPECT_EQ(b.GetPixel(1, 0), RGB(8, 4, 132));
    b.SetPixel(0, 0, RGB(255, 128, 7));
    b.SetPixelFormat(pf15bit);
    EXPECT_EQ(b.ScanLine(0)[0] | (b.ScanLine(0)[1] << 8), (31 << 10) | (16 << 5) | 0);
    b.SetPixelFormat(pf24bit);
    // In 5-5-5, green 128 becomes 16 (10000), which repeats out to 10000100 = 132.
    EXPECT_EQ(b.GetPixel(0, 0), RGB(255, 132, 0));
}

TEST(Bitmap, PalettePicturesBecomeTheirColours) {
    const TPaletteEntry entries[] = {
        {10, 20, 30, 0}, {200, 100, 50, 0}, {0, 255, 0, 0}, {1, 2, 3, 0}};
    struct Case {
        TPixelFormat format;
        std::vector<std::uint8_t> row;  // packed indices for pixels 1, 2, 0, 3
    };
    // pf4bit packs two indices per byte, high nibble first, so 0x12, 0x03 gives 1, 2, 0, 3. pf1bit
    // packs eight per byte, high bit first.
    for (const Case& c :
         {Case{pf8bit, {1, 2, 0, 3}}, Case{pf4bit, {0x12, 0x03}}, Case{pf1bit, {0x80}}}) {
        TBitmap b;
        b.SetPixelFormat(c.format);
        b.SetPalette(CreatePalette(entries));
        b.SetSize(4, 1);
        std::copy(c.row.begin(), c.row.end(), b.ScanLine(0));
        b.SetPixelFormat(pf24bit);
        // In pf1bit, 0x80 holds index 1 and then 0, so only the first two pixels are checked,
        // against entries 1 and 0.
        if (c.format == pf1bit) {
            EXPECT_EQ(b.GetPixel(0, 0), RGB(200, 100, 50));
            EXPECT_EQ(b.GetPixel(1, 0), RGB(10, 20, 30));
        } else {
            EXPECT_EQ(b.GetPixel(0, 0), RGB(200, 100, 50)) << c.format;
            EXPECT_EQ(b.GetPixel(1, 0), RGB(0, 255, 0)) << c.format;
            EXPECT_EQ(b.GetPixel(2, 0), RGB(10, 20, 30)) << c.format;
            EXPECT_EQ(b.GetPixel(3, 0), RGB(1, 2, 3)) << c.format;
        }
    }
}

TEST(Bitmap, TruecolourIntoAPaletteFormatTakesTheNearestEntry) {
    const TPaletteEntry entries[] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {255, 0, 0, 0}};
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 1);
    b.SetPixel(0, 0, RGB(250, 10, 10));
    b.SetPixel(1, 0, RGB(200, 210, 220));
    b.SetPixel(2, 0, RGB(20, 0, 30));
    b.SetPalette(CreatePalette(entries));
    b.SetPixelFormat(pf8bit);
    // Nearest by colour: (250,10,10) goes to red entry 2, (200,210,220) to white entry 1 and
    // (20,0,30) to black entry 0.
    EXPECT_EQ(b.ScanLine(0)[0], 2);
    EXPECT_EQ(b.ScanLine(0)[1], 1);
    EXPECT_EQ(b.ScanLine(0)[2], 0);
}

TEST(Bitmap, SettingOnePalettePixelLeavesTheOthersIndices) {
    // Entries 0 and 2 are the same black: pixel 0 holds index 2 and must keep it.
    const TPaletteEntry entries[] = {
        {0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}, {255, 0, 0, 0}, {250, 0, 0, 0}};
    for (const TPixelFormat format : {pf4bit, pf8bit}) {
        SCOPED_TRACE(format);
        TBitmap b;
        b.SetPixelFormat(format);
        b.SetPalette(CreatePalette(entries));
        b.SetSize(3, 1);
        // Reads back a stored index: the whole byte in pf8bit, otherwise the high nibble for even
        // x and the low nibble for odd x.
        const auto index = [&](int x) {
            const std::uint8_t* row = b.ScanLine(0);
            return format == pf8bit ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
        };
        std::uint8_t* row = b.ScanLine(0);
        if (format == pf8bit) {
            row[0] = 2;
            row[1] = 3;
        } else {
            // 0x23 packs index 2 into pixel 0 (high nibble) and index 3 into pixel 1.
            row[0] = 0x23;
        }
        // Worked: entry 4 is 1+1+1 away in squared steps from (251,1,1) and entry 3 is 16+1+1, so
        // index 4 is written. Pixels 0 and 1 must keep their indices even though entry 0 has the
        // same colour as entry 2.
        b.SetPixel(2, 0, RGB(251, 1, 1));
        EXPECT_EQ(index(0), 2);
        EXPECT_EQ(index(1), 3);
        EXPECT_EQ(index(2), 4);  // the nearest entry, 250,0,0
        EXPECT_EQ(b.GetPixel(0, 0), RGB(0, 0, 0));
        EXPECT_EQ(b.GetPixel(2, 0), RGB(250, 0, 0));
    }
}

TEST(Bitmap, ResizingKeepsWhatStillFits) {
    TBitmap b;
    FillGradient(b, 4, 3);
    const TColor kept = b.GetPixel(1, 1);
    // Widening adds black columns; cutting the height to 2 drops row 2, which then reads as
    // clNone.
    b.SetWidth(6);
    b.SetHeight(2);
    EXPECT_EQ(b.GetPixel(1, 1), kept);
    EXPECT_EQ(b.GetPixel(5, 0), RGB(0, 0, 0));
    EXPECT_EQ(b.GetPixel(0, 2), clNone);
}

TEST(Bitmap, OversizedBitmapRaisesAndStaysAsItWas) {
    TBitmap b;
    FillGradient(b, 3, 3);
    b.SetWidth(1 << 15);
    // 32768 x 16384 is 536,870,912 pixels. The refused resize leaves the height at 3.
    EXPECT_THROW(b.SetHeight(1 << 14), EOutOfResources);
    EXPECT_EQ(b.GetHeight(), 3);
    // A negative side raises a different exception from an oversized one and leaves the width as
    // it was set before.
    EXPECT_THROW(b.SetWidth(-1), EInvalidGraphicOperation);
    EXPECT_EQ(b.GetWidth(), 1 << 15);
}

TEST(Bitmap, AssignCopiesEverythingAndNilEmpties) {
    const TPaletteEntry entries[] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    TBitmap a;
    a.SetPixelFormat(pf8bit);
    a.SetPalette(CreatePalette(entries));
    a.SetSize(3, 2);
    a.ScanLine(1)[2] = 1;
    a.SetTransparent(true);
    a.SetTransparentColor(RGB(4, 5, 6));
    TBitmap b;
    int changes = 0;
    // Counts notifications: Assign must fire OnChange exactly once, naming b as the sender.
    b.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &b);
        ++changes;
    };
    b.Assign(a);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(b.GetPixelFormat(), pf8bit);
    // Index 1 at (2,1) reads as entry 1's colour, so the palette was copied along with the pixels.
    EXPECT_EQ(b.GetPixel(2, 1), RGB(4, 5, 6));
    EXPECT_TRUE(b.GetTransparent());
    EXPECT_EQ(b.GetTransparentColor(), RGB(4, 5, 6));
    a.ScanLine(1)[2] = 0;  // the copy is deep
    EXPECT_EQ(b.GetPixel(2, 1), RGB(4, 5, 6));
    // Passing nullptr empties the target.
    b.Assign(nullptr);
    EXPECT_TRUE(b.GetEmpty());
}

TEST(Bitmap, SwapExchangesPicturesWithoutCopying) {
    TBitmap a, b;
    FillGradient(a, 6, 3);
    b.SetPixelFormat(pf8bit);
    // a's first row pointer is kept to show that the same buffer ends up in b.
    const std::uint8_t* rows = a.ScanLine(0);
    const TColor corner = a.GetPixel(5, 2);
    a.Swap(b);
    EXPECT_TRUE(a.GetEmpty());
    // The pixel format is exchanged along with the pixels.
    EXPECT_EQ(a.GetPixelFormat(), pf8bit);
    EXPECT_EQ(b.ScanLine(0), rows);
    EXPECT_EQ(b.GetPixel(5, 2), corner);
}

TEST(Bitmap, TransparentColourDefaultsToTheBottomLeftPixel) {
    TBitmap b;
    EXPECT_EQ(b.GetTransparentColor(), clNone);
    FillGradient(b, 3, 2);
    // With 2 rows, the bottom-left pixel is (0,1).
    EXPECT_EQ(b.GetTransparentColor(), b.GetPixel(0, 1));
}

TEST(Bitmap, ClipboardFormRoundTrip) {
    TBitmap a;
    FillGradient(a, 5, 4);
    TClipboardFormat format = 0;
    HBITMAP data;
    HPALETTE palette;
    // format and data are filled in by reference; palette is not checked for a 24-bit picture.
    a.SaveToClipboardFormat(format, data, palette);
    EXPECT_EQ(format, CF_BITMAP);
    ASSERT_TRUE(data);
    TBitmap b;
    // data.get() lends the handle's raw pointer, and no palette is passed.
    b.LoadFromClipboardFormat(format, data.get(), nullptr);
    EXPECT_EQ(b.GetPixelFormat(), pf24bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(b.GetPixel(x, y), a.GetPixel(x, y));
    // A hand-built handle whose contents do not form a picture must raise EInvalidGraphic.
    TBitmapHandle broken{10, 10, {}};
    EXPECT_THROW(b.LoadFromClipboardFormat(CF_BITMAP, &broken, nullptr), EInvalidGraphic);
}

TEST(Bitmap, StretchDrawSamplesNearestPixels) {
    TBitmap src;
    src.SetPixelFormat(pf24bit);
    src.SetSize(2, 1);
    src.SetPixel(0, 0, RGB(255, 0, 0));
    src.SetPixel(1, 0, RGB(0, 0, 255));
    TBitmap dst;
    dst.SetPixelFormat(pf24bit);
    dst.SetSize(4, 2);
    // Stretching 2x1 to 4x2 doubles each source pixel: columns 0-1 take red and columns 2-3 take
    // blue, in both rows.
    dst.Canvas().StretchDraw(TRect{0, 0, 4, 2}, src);
    EXPECT_EQ(dst.GetPixel(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(dst.GetPixel(2, 0), RGB(0, 0, 255));
    EXPECT_EQ(dst.GetPixel(3, 1), RGB(0, 0, 255));
}
}  // namespace

namespace {
// Shrinking one side to 0 keeps the other and copies nothing (the UBSan build checks that no
// null pointer reaches memcpy).
TEST(Bitmap, ShrinkOneSideToZero) {
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(3, 2);
    // A width of 0 makes the bitmap empty but keeps its height.
    bmp.SetWidth(0);
    EXPECT_EQ(bmp.GetWidth(), 0);
    EXPECT_EQ(bmp.GetHeight(), 2);
    EXPECT_TRUE(bmp.GetEmpty());
    bmp.SetWidth(2);
    // Columns that come back after the width was 0 start out black.
    EXPECT_EQ(bmp.GetPixel(1, 1), clBlack);
    bmp.SetHeight(0);
    bmp.SetHeight(1);
    // 2 pixels of 3 bytes make 6 bytes, padded to 8.
    EXPECT_EQ(bmp.RowSize(), 8);
}
}  // namespace

TEST(Bitmap, ALargePictureIsZeroAndKeepsWhatIsWrittenAtOnce) {
    // Large enough for its pages to be mapped in by a helper thread while the rows are written.
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    // 3000 pixels of 3 bytes give 9000-byte rows; 2000 rows make about 18 MB.
    bitmap.SetSize(3000, 2000);
    const auto rowBytes = static_cast<std::size_t>(3 * bitmap.GetWidth());
    // Fresh pixel memory must read as zero in the top, middle and bottom rows.
    for (const int y : {0, 999, 1999})
        for (std::size_t i = 0; i < rowBytes; ++i) ASSERT_EQ(bitmap.ScanLine(y)[i], 0) << y;
    // Each row gets its own byte value, (y*7+1) mod 256, so a lost row or two swapped rows would
    // show.
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        std::memset(bitmap.ScanLine(y), (y * 7 + 1) & 0xFF, rowBytes);
    TBitmap copy;
    // Assign takes a deep copy and Swap moves the buffer; both results must hold every row written
    // above.
    copy.Assign(&bitmap);
    TBitmap moved;
    moved.Swap(bitmap);
    for (int y = 0; y < moved.GetHeight(); ++y) {
        const auto expected = static_cast<std::uint8_t>((y * 7 + 1) & 0xFF);
        ASSERT_EQ(moved.ScanLine(y)[0], expected) << y;
        ASSERT_EQ(moved.ScanLine(y)[rowBytes - 1], expected) << y;
        ASSERT_EQ(copy.ScanLine(y)[rowBytes / 2], expected) << y;
    }
    // After the swap, the source holds moved's former empty picture.
    EXPECT_TRUE(bitmap.GetEmpty());
}
