// The picture object: registration, defaults, settings that change the decoded picture, the
// size setters, copying between pictures and the progress of a pass-by-pass display.
#include <gtest/gtest.h>

#include <ostream>

#include "support/Helpers.h"
#include "support/LibjpegOracle.h"

namespace {

// RegisterJpeg() with no screen depth writes jf24Bit into the process-wide defaults, which the
// check after the loop proves because the default was forced to jf8Bit first. The four spellings
// show that extensions match regardless of case and of a leading dot. UnregisterJpeg removes both
// extensions, and RegisterJpeg(8) picks jf8Bit.
TEST(Registration, JpegAndJpgCreateJpegPicturesUntilUnregistered) {
    // JPEGDefaults() is shared by every picture in the process, so the test restores this copy at
    // its end to keep later tests on the usual settings.
    const TJPEGSettings saved = JPEGDefaults();
    JPEGDefaults().PixelFormat = TJPEGPixelFormat::jf8Bit;
    RegisterJpeg();
    for (const char* ext : {"jpg", "JPG", ".jpeg", "Jpeg"}) {
        const auto graphic = TPicture::CreateForExtension(ext);
        EXPECT_NE(dynamic_cast<TJPEGImage*>(graphic.get()), nullptr) << ext;
        EXPECT_EQ(TPicture::DescriptionOf(ext), "JPEG イメージファイル") << ext;
    }
    // A caller that names no screen (vitrane-batch) gets 24-bit; the window names its own.
    EXPECT_EQ(JPEGDefaults().PixelFormat, TJPEGPixelFormat::jf24Bit);
    // Once unregistered, neither extension creates a picture, and CreateForExtension returns
    // nullptr.
    UnregisterJpeg();
    EXPECT_EQ(TPicture::CreateForExtension("jpg"), nullptr);
    EXPECT_EQ(TPicture::CreateForExtension("jpeg"), nullptr);
    // A screen depth of 8 selects jf8Bit, the same mapping PixelFormatForScreenDepth gives.
    RegisterJpeg(8);
    EXPECT_EQ(JPEGDefaults().PixelFormat, TJPEGPixelFormat::jf8Bit);
    UnregisterJpeg();
    JPEGDefaults() = saved;
}

// Depths up to 8 map to jf8Bit and 15 or more to jf24Bit; depths 9 to 14 are not checked here.
TEST(Registration, ScreensOfEightBitsOrFewerDecodeToEightBit) {
    for (int bits : {1, 4, 8})
        EXPECT_EQ(PixelFormatForScreenDepth(bits), TJPEGPixelFormat::jf8Bit) << bits;
    for (int bits : {15, 16, 24, 30, 32})
        EXPECT_EQ(PixelFormatForScreenDepth(bits), TJPEGPixelFormat::jf24Bit) << bits;
}

// A fresh picture reports quality 90, best-quality performance, full size, smoothing on and the
// other flags off. The second half shows that the pixel format also comes from the defaults: a
// picture created after the change decodes to pf8bit.
TEST(Defaults, NewPicturesTakeTheProcessWideDefaults) {
    const TJPEGSettings saved = JPEGDefaults();
    TJPEGImage before;
    EXPECT_EQ(before.GetCompressionQuality(), 90);
    EXPECT_FALSE(before.GetGrayscale());
    EXPECT_EQ(before.GetPerformance(), TJPEGPerformance::jpBestQuality);
    EXPECT_FALSE(before.GetProgressiveDisplay());
    EXPECT_FALSE(before.GetProgressiveEncoding());
    EXPECT_EQ(before.GetScale(), TJPEGScale::jsFullSize);
    EXPECT_TRUE(before.GetSmoothing());

    JPEGDefaults().PixelFormat = TJPEGPixelFormat::jf8Bit;
    TJPEGImage after;
    // Load hands the encoded stream to the picture; the pixel format is checked after decoding
    // through Bitmap().
    Load(after, EncodeWithLibjpeg(Quadrants(16, 16)));
    EXPECT_EQ(after.Bitmap().GetPixelFormat(), pf8bit);
    JPEGDefaults() = saved;
}

// 1 and 100 are both accepted, so the range is inclusive. Each refused value throws
// EInvalidGraphicOperation with the range text and leaves the quality at 100, the last value
// accepted.
TEST(Settings, QualityOutsideOneToHundredIsRefusedAndKeepsTheOldValue) {
    TJPEGImage jpeg;
    jpeg.SetCompressionQuality(1);
    jpeg.SetCompressionQuality(100);
    for (int bad : {0, -5, 101}) {
        try {
            jpeg.SetCompressionQuality(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), "JPEG の画質は 1 から 100 までです");
        }
        EXPECT_EQ(jpeg.GetCompressionQuality(), 100);
    }
}

// Bitmap() reflects each new decode setting without another Load. With jf24Bit restored, grayscale
// alone yields pf8bit, and every palette entry has equal red, green and blue.
TEST(Settings, ChangingADecodeSettingDecodesAgain) {
    TJPEGImage jpeg;
    Load(jpeg, EncodeWithLibjpeg(Quadrants(16, 16)));
    EXPECT_EQ(jpeg.Bitmap().GetPixelFormat(), pf24bit);
    jpeg.SetPixelFormat(TJPEGPixelFormat::jf8Bit);
    EXPECT_EQ(jpeg.Bitmap().GetPixelFormat(), pf8bit);
    // Returning to jf24Bit first makes the pf8bit result below depend on grayscale alone, not on
    // the pixel format.
    jpeg.SetPixelFormat(TJPEGPixelFormat::jf24Bit);
    jpeg.SetGrayscale(true);
    const TBitmap& gray = jpeg.Bitmap();
    ASSERT_EQ(gray.GetPixelFormat(), pf8bit);
    for (const auto& e : gray.GetPalette()->Entries)
        EXPECT_TRUE(e.peRed == e.peGreen && e.peGreen == e.peBlue);
}

struct TScaleCase {
    TJPEGScale Scale;
    int Width;
    int Height;
};
// Lets gtest name a failing case by the scale's integer value instead of dumping the struct's
// bytes.
void PrintTo(const TScaleCase& c, std::ostream* os) {
    *os << static_cast<int>(c.Scale);
}

class Scale : public ::testing::TestWithParam<TScaleCase> {};

// Each side is divided and rounded up. For 37 x 23: half gives 19 x 12, a quarter 10 x 6 (9.25 and
// 5.75 up), an eighth 5 x 3 (4.625 and 2.875 up). The top-left pixel stays near the red quadrant's
// colour at every scale.
TEST_P(Scale, DividesBothSidesRoundingUp) {
    TJPEGImage jpeg;
    // The scale is set before Load, so the first decode already uses it.
    jpeg.SetScale(GetParam().Scale);
    Load(jpeg, EncodeWithLibjpeg(Quadrants(37, 23)));
    EXPECT_EQ(jpeg.GetWidth(), GetParam().Width);
    EXPECT_EQ(jpeg.GetHeight(), GetParam().Height);
    TBitmap bitmap;
    // Copying into a TBitmap gives the scaled size as well, not only GetWidth/GetHeight.
    bitmap.Assign(&jpeg);
    EXPECT_EQ(bitmap.GetWidth(), GetParam().Width);
    EXPECT_EQ(bitmap.GetHeight(), GetParam().Height);
    EXPECT_LE(Distance(bitmap.GetPixel(0, 0), RGB(255, 0, 0)), 24);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Scale,
                         ::testing::Values(TScaleCase{TJPEGScale::jsFullSize, 37, 23},
                                           TScaleCase{TJPEGScale::jsHalf, 19, 12},
                                           TScaleCase{TJPEGScale::jsQuarter, 10, 6},
                                           TScaleCase{TJPEGScale::jsEighth, 5, 3}));

// Both a picture loaded from a stream and one assigned from a bitmap refuse SetWidth and SetHeight
// with the same text, and keep their size.
TEST(Size, SettersRaiseAndChangeNothing) {
    TJPEGImage loaded;
    Load(loaded, EncodeWithLibjpeg(Quadrants(20, 10)));
    TBitmap source;
    source.SetSize(7, 5);
    TJPEGImage fromBitmap;
    fromBitmap.Assign(&source);
    for (TJPEGImage* jpeg : {&loaded, &fromBitmap}) {
        const int w = jpeg->GetWidth(), h = jpeg->GetHeight();
        for (int which = 0; which < 2; ++which) {
            try {
                // The first pass tries the width and the second the height; adding 1 makes each
                // request differ from the current size.
                which == 0 ? jpeg->SetWidth(w + 1) : jpeg->SetHeight(h + 1);
                ADD_FAILURE() << "resized";
            } catch (const EInvalidGraphicOperation& e) {
                EXPECT_STREQ(e.what(), "JPEG イメージのサイズは変更できません");
            }
        }
        EXPECT_EQ(jpeg->GetWidth(), w);
        EXPECT_EQ(jpeg->GetHeight(), h);
    }
}

// b's Data() equals the source file after Assign, and a's half scale carries over, so 24 wide
// decodes to 12 both in GetWidth and in a copied bitmap.
TEST(Copy, AnotherJpegSharesItsStreamAndSettings) {
    const auto file = EncodeWithLibjpeg(Quadrants(24, 16), {.Quality = 60});
    TJPEGImage a;
    a.SetScale(TJPEGScale::jsHalf);
    Load(a, file);
    TJPEGImage b;
    b.Assign(&a);
    EXPECT_EQ(b.Data(), file);
    EXPECT_EQ(b.GetScale(), TJPEGScale::jsHalf);
    EXPECT_EQ(b.GetWidth(), 12);
    TBitmap bitmap;
    bitmap.Assign(&b);
    EXPECT_EQ(bitmap.GetWidth(), 12);
}

// After a bitmap is assigned, the compressed stream is empty and the size is the bitmap's. Copying
// back returns the exact pixel, which a lossy encode and decode would not promise. Assign(nullptr)
// leaves the picture empty.
TEST(Copy, AssigningABitmapDropsTheStreamAndNilEmpties) {
    TJPEGImage jpeg;
    Load(jpeg, EncodeWithLibjpeg(Quadrants(24, 16)));
    TBitmap source;
    source.SetSize(5, 3);
    source.SetPixel(2, 1, RGB(10, 200, 30));
    jpeg.Assign(&source);
    EXPECT_TRUE(jpeg.Data().empty());
    EXPECT_EQ(jpeg.GetWidth(), 5);
    TBitmap back;
    back.Assign(&jpeg);
    EXPECT_EQ(back.GetPixel(2, 1), RGB(10, 200, 30)) << "the kept copy, not a decode";
    jpeg.Assign(nullptr);
    EXPECT_TRUE(jpeg.GetEmpty());
}

// The handler is attached after Load and before Bitmap(), so every event comes from the decode
// that Bitmap() runs. The expected events are psStarting, one psRunning per scan, then psEnding,
// with the percentages never falling. The final pixels must match a decode without progressive
// display.
TEST(ProgressiveDisplay, ReportsEachPassAndEndsWithTheFullPicture) {
    const auto file = EncodeWithLibjpeg(Noise(48, 40, 3, 9), {.Progressive = true});
    // More than two scans are needed so that several running passes are seen.
    const auto scans = ScanOffsets(file).size();
    ASSERT_GT(scans, 2u);
    TJPEGImage plain;
    Load(plain, file);
    TJPEGImage passes;
    passes.SetProgressiveDisplay(true);
    Load(passes, file);
    std::vector<TProgressStage> stages;
    std::vector<int> percents;
    passes.OnProgress = [&](TObject* sender, TProgressStage stage, std::uint8_t percent, bool,
                            const TRect& r, const std::string&) {
        EXPECT_EQ(sender, &passes);
        // Every event reports the rectangle of the whole 48 x 40 picture.
        EXPECT_EQ(r, (TRect{0, 0, 48, 40}));
        stages.push_back(stage);
        percents.push_back(percent);
    };
    const TBitmap& got = passes.Bitmap();
    ASSERT_EQ(stages.size(), scans + 2);
    EXPECT_EQ(stages.front(), psStarting);
    EXPECT_EQ(stages.back(), psEnding);
    for (std::size_t i = 1; i + 1 < stages.size(); ++i) {
        EXPECT_EQ(stages[i], psRunning);
        EXPECT_LE(percents[i - 1], percents[i]);
    }
    const TBitmap& want = plain.Bitmap();
    // A pf24bit row holds 48 x 3 bytes, and every byte must match the plain decode.
    for (int y = 0; y < 40; ++y)
        for (int i = 0; i < 48 * 3; ++i) ASSERT_EQ(got.ScanLine(y)[i], want.ScanLine(y)[i]) << y;
}

}  // namespace
