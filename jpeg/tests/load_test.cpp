// Loading: what arrives in the bitmap, compared with libjpeg's own decoding, and how cut,
// foreign and hostile streams fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>

#include <jerror.h>
#include <jpeglib.h>

#include "support/Helpers.h"
#include "support/LibjpegOracle.h"

namespace {

struct TColourCase {
    const char* Name;
    int Width;
    int Height;
    TEncodeOptions Options;
    bool Noisy;
    // The cut keeps the bytes before the scan at this index, then appends an end-of-image marker.
    std::size_t KeepScans = 0;  // cut after this many scans (0: keep all)
};

void PrintTo(const TColourCase& c, std::ostream* os) {
    *os << c.Name;
}

class ColourLoad : public ::testing::TestWithParam<TColourCase> {};

// Every case must match libjpeg's own decode byte for byte. The bitmap's rows are stored blue,
// green, red, while the libjpeg raster is red, green, blue, so byte 0 of a bitmap pixel is
// compared with sample 2.
TEST_P(ColourLoad, Arrives24BitAsLibjpegDecodesIt) {
    const TColourCase& c = GetParam();
    const TRaster source = c.Noisy ? Noise(c.Width, c.Height, 3, 7) : Quadrants(c.Width, c.Height);
    auto file = EncodeWithLibjpeg(source, c.Options);
    if (c.KeepScans > 0) {
        // ScanOffsets(file).at(k) is where scan k counted from 0 begins, so the bytes before it
        // hold exactly the first k scans; at() throws if the file has fewer.
        file.resize(ScanOffsets(file).at(c.KeepScans));
        // 0xFF 0xD9 ends the image, so the cut stream closes with a proper end marker instead of
        // running out.
        file.insert(file.end(), {0xFF, 0xD9});
    }
    TJPEGImage jpeg;
    Load(jpeg, file);
    EXPECT_EQ(jpeg.GetWidth(), c.Width);
    EXPECT_EQ(jpeg.GetHeight(), c.Height);
    // GetProgressiveFile mirrors the frame type read from the header.
    EXPECT_EQ(jpeg.GetProgressiveFile(), c.Options.Progressive);

    TBitmap bitmap;
    bitmap.Assign(&jpeg);
    ASSERT_EQ(bitmap.GetPixelFormat(), pf24bit);
    ASSERT_EQ(bitmap.GetWidth(), c.Width);
    ASSERT_EQ(bitmap.GetHeight(), c.Height);

    // The reference decodes the same, possibly cut, file, so missing refinement scans affect both
    // sides alike.
    const TOracleDecode expected = DecodeWithLibjpeg(file);
    int mismatches = 0;
    for (int y = 0; y < c.Height; ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < c.Width; ++x) {
            const std::uint8_t* rgb = expected.Raster.Pixel(x, y);
            // Only the first three differing pixels are reported; the total is checked after the
            // loop.
            if (row[3 * x] != rgb[2] || row[3 * x + 1] != rgb[1] || row[3 * x + 2] != rgb[0]) {
                if (++mismatches <= 3) ADD_FAILURE() << "pixel " << x << "," << y << " differs";
            }
        }
    }
    EXPECT_EQ(mismatches, 0);

    // The samples sit a quarter of the way in from each edge. For 37 x 23, qx = 9 and qy = 5, so
    // the four points are (9,5), (27,5), (9,17) and (27,17).
    if (!c.Noisy) {
        // Inside each quadrant, away from the edges that the codec blurs.
        const int qx = c.Width / 4, qy = c.Height / 4;
        EXPECT_LE(Distance(bitmap.GetPixel(qx, qy), RGB(255, 0, 0)), 12);
        EXPECT_LE(Distance(bitmap.GetPixel(c.Width - 1 - qx, qy), RGB(0, 255, 0)), 12);
        EXPECT_LE(Distance(bitmap.GetPixel(qx, c.Height - 1 - qy), RGB(0, 0, 255)), 12);
        EXPECT_LE(
            Distance(bitmap.GetPixel(c.Width - 1 - qx, c.Height - 1 - qy), RGB(255, 255, 255)), 12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ColourLoad,
    ::testing::Values(TColourCase{"Baseline420OddSize", 37, 23, {}, false},
                      TColourCase{"Baseline444", 48, 32, {.FullChroma = true}, false},
                      TColourCase{"Progressive", 64, 48, {.Progressive = true}, false},
                      TColourCase{"RestartMarkers", 80, 64, {.RestartRows = 1}, false},
                      // Noise at high quality spans many 4096-byte input blocks.
                      TColourCase{"NoiseManyBlocks", 160, 120, {.Quality = 98}, true},
                      TColourCase{"ProgressiveNoise", 96, 80, {.Progressive = true}, true},
                      // Missing refinement scans are where block smoothing shows.
                      TColourCase{
                          "ProgressiveFirstScansOnly", 64, 48, {.Progressive = true}, true, 2}),
    [](const auto& p) { return std::string(p.param.Name); });

// A 300 x 8 gray ramp decodes to pf8bit with at most 236 gray entries, and at least 200 of them,
// since the ramp spans many levels. The palette and every index must equal libjpeg's own quantized
// decode. Sampling every 23rd column checks that values stay within 6 of the source.
TEST(GrayLoad, ArrivesAsEightBitPaletteOfAtMost236GraysAsLibjpegQuantizesIt) {
    const TRaster source = GrayRamp(300, 8);
    const auto file = EncodeWithLibjpeg(source, {.Quality = 95});
    TJPEGImage jpeg;
    Load(jpeg, file);
    EXPECT_TRUE(jpeg.GetGrayscaleFile());
    TBitmap bitmap;
    bitmap.Assign(&jpeg);
    ASSERT_EQ(bitmap.GetPixelFormat(), pf8bit);
    ASSERT_EQ(bitmap.GetWidth(), 300);
    ASSERT_NE(bitmap.GetPalette(), nullptr);
    const auto& entries = bitmap.GetPalette()->Entries;
    EXPECT_LE(entries.size(), 236u);
    EXPECT_GE(entries.size(), 200u);  // a gray ramp uses most of what it may
    for (const auto& e : entries) EXPECT_TRUE(e.peRed == e.peGreen && e.peGreen == e.peBlue);

    const TOracleDecode expected = DecodeWithLibjpeg(file, {.Quantize = true});
    // Gray output has one component, so libjpeg's colormap has one row.
    ASSERT_EQ(expected.Colormap.size(), 1u);
    ASSERT_EQ(expected.Colormap[0].size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].peRed, expected.Colormap[0][i]);
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x)
            ASSERT_EQ(bitmap.ScanLine(y)[x], *expected.Raster.Pixel(x, y)) << x << "," << y;
    // And the ramp is still a ramp.
    for (int x = 0; x < 300; x += 23)
        EXPECT_LE(std::abs(GetRValue(bitmap.GetPixel(x, 4)) - *source.Pixel(x, 4)), 6) << x;
}

// The bitmap's palette and indices are libjpeg's own quantization of the same file.
void ExpectQuantizedAsLibjpeg(const std::vector<std::uint8_t>& file, const TBitmap& bitmap) {
    // Colour quantization gives three colormap rows, red, green and blue, each as long as the
    // bitmap's palette.
    ASSERT_EQ(bitmap.GetPixelFormat(), pf8bit);
    ASSERT_NE(bitmap.GetPalette(), nullptr);
    const auto& entries = bitmap.GetPalette()->Entries;
    EXPECT_LE(entries.size(), 236u);
    const TOracleDecode expected = DecodeWithLibjpeg(file, {.Quantize = true});
    ASSERT_EQ(expected.Colormap.size(), 3u);
    ASSERT_EQ(expected.Colormap[0].size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].peRed, expected.Colormap[0][i]);
        EXPECT_EQ(entries[i].peGreen, expected.Colormap[1][i]);
        EXPECT_EQ(entries[i].peBlue, expected.Colormap[2][i]);
    }
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x)
            ASSERT_EQ(bitmap.ScanLine(y)[x], *expected.Raster.Pixel(x, y)) << x << "," << y;
}

// With jf8Bit, colour is quantized as libjpeg does it. On a 40 x 30 picture, (10,7) lies in the
// red quadrant and (29,22) in the white one, both within 16 of the source colour.
TEST(EightBitLoad, ColourIsQuantizedTo236ColoursAsLibjpegDoes) {
    const auto file = EncodeWithLibjpeg(Quadrants(40, 30));
    TJPEGImage jpeg;
    jpeg.SetPixelFormat(TJPEGPixelFormat::jf8Bit);
    Load(jpeg, file);
    TBitmap bitmap;
    bitmap.Assign(&jpeg);
    ExpectQuantizedAsLibjpeg(file, bitmap);
    EXPECT_LE(Distance(bitmap.GetPixel(10, 7), RGB(255, 0, 0)), 16);
    EXPECT_LE(Distance(bitmap.GetPixel(29, 22), RGB(255, 255, 255)), 16);
}

// Quality-95 noise holds more colours than the palette can, so the quantizer fills all 236
// entries.
TEST(EightBitLoad, ManyColoursFillExactly236Entries) {
    const auto file = EncodeWithLibjpeg(Noise(64, 64, 3, 21), {.Quality = 95});
    TJPEGImage jpeg;
    jpeg.SetPixelFormat(TJPEGPixelFormat::jf8Bit);
    Load(jpeg, file);
    const TBitmap& bitmap = jpeg.Bitmap();
    ExpectQuantizedAsLibjpeg(file, bitmap);
    EXPECT_EQ(bitmap.GetPalette()->Entries.size(), 236u);
}

TEST(CmykLoad, InvertedCmykArrivesAsItsColours) {
    // Written with an Adobe marker, whose convention stores 255 for no ink.
    TRaster cmyk{32, 16, 4, {}};
    cmyk.Samples.resize(32 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint8_t* p = cmyk.Pixel(x, y);
            // With 255 meaning no ink, quarter 0 keeps only magenta and yellow (red), quarter 1
            // cyan and yellow (green), quarter 2 cyan and magenta (blue), and quarter 3 only
            // black.
            const int quarter = x / 8;  // red, green, blue, black
            p[0] = quarter == 0 ? 255 : 0;
            p[1] = quarter == 1 ? 255 : 0;
            p[2] = quarter == 2 ? 255 : 0;
            p[3] = quarter == 3 ? 0 : 255;
            // The black quarter first clears all three coloured inks, leaving K = 0, full black
            // ink.
            if (quarter == 3) p[0] = p[1] = p[2] = 255;
        }
    const auto file = EncodeWithLibjpeg(cmyk, {.Quality = 100});
    TJPEGImage jpeg;
    Load(jpeg, file);
    TBitmap bitmap;
    bitmap.Assign(&jpeg);
    ASSERT_EQ(bitmap.GetPixelFormat(), pf24bit);
    // Columns 3, 11, 19 and 27 lie in the middle of each eight-column quarter.
    EXPECT_LE(Distance(bitmap.GetPixel(3, 8), RGB(255, 0, 0)), 8);
    EXPECT_LE(Distance(bitmap.GetPixel(11, 8), RGB(0, 255, 0)), 8);
    EXPECT_LE(Distance(bitmap.GetPixel(19, 8), RGB(0, 0, 255)), 8);
    EXPECT_LE(Distance(bitmap.GetPixel(27, 8), RGB(0, 0, 0)), 8);
}

// --- Cut, foreign and empty streams.

enum class TOutcome { Loads, FailsOnLoad, FailsOnDecode };

// Outcome tells whether Load itself throws or only the later decode into a bitmap does.
struct TDamageCase {
    const char* Name;
    std::vector<std::uint8_t> (*Make)();
    TOutcome Outcome;
    int Code;  // libjpeg message code of the failure
};

std::vector<std::uint8_t> Baseline() {
    return EncodeWithLibjpeg(Noise(64, 64, 3, 3));
}
// The last segment before the first scan is the scan header. Its offset points at the 0xFF of its
// marker, and 4 covers the two marker bytes and the two length bytes, so the sum is the first byte
// of entropy-coded data.
std::size_t FirstScanDataOffset(const std::vector<std::uint8_t>& file) {
    const auto segments = SegmentsUpToFirstScan(file);
    return segments.back().Offset + 4 + segments.back().Payload.size();
}
// Takes the file by value and returns a shortened copy.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> file, std::size_t size) {
    file.resize(size);
    return file;
}

const TDamageCase kDamageCases[] = {
    {"Complete", [] { return Baseline(); }, TOutcome::Loads, 0},
    {"CutInsideScanData",
     [] {
         const auto file = Baseline();
         const std::size_t data = FirstScanDataOffset(file);
         // The cut lands halfway through the first scan's entropy data; the picture still loads at
         // full size.
         return Cut(file, data + (file.size() - data) / 2);
     },
     TOutcome::Loads, 0},
    {"CutInsideProgressiveScans",
     [] {
         const auto file = EncodeWithLibjpeg(Noise(64, 64, 3, 3), {.Progressive = true});
         // The cut falls 40 bytes into the scan at index 3, leaving three whole scans.
         return Cut(file, ScanOffsets(file)[3] + 40);
     },
     TOutcome::Loads, 0},
    {"CutBeforeFirstScan",
     [] {
         const auto file = Baseline();
         // The cut falls at the scan marker, so the frame header is present but no scan follows.
         return Cut(file, SegmentsUpToFirstScan(file).back().Offset);
     },
     TOutcome::FailsOnLoad, JERR_SOF_NO_SOS},
    {"CutInsideScanHeader",
     [] {
         const auto file = Baseline();
         // Five bytes keep the scan marker, its length and the component count byte, and nothing
         // after them.
         return Cut(file, SegmentsUpToFirstScan(file).back().Offset + 5);
     },
     TOutcome::FailsOnLoad, JERR_BAD_COMPONENT_ID},
    {"OnlyStartOfImage",
     [] {
         // Only the start-of-image marker, with no frame.
         return std::vector<std::uint8_t>{0xFF, 0xD8};
     },
     TOutcome::FailsOnLoad, JERR_NO_IMAGE},
    {"PngSignature",
     [] {
         // A PNG signature has no JPEG start-of-image marker.
         return std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
     },
     TOutcome::FailsOnLoad, JERR_NO_SOI},
    {"OneByte", [] { return std::vector<std::uint8_t>{0xFF}; }, TOutcome::FailsOnLoad, JERR_NO_SOI},
    {"Empty", [] { return std::vector<std::uint8_t>{}; }, TOutcome::FailsOnDecode,
     JERR_INPUT_EMPTY},
};

void PrintTo(const TDamageCase& c, std::ostream* os) {
    *os << c.Name;
}

class DamagedLoad : public ::testing::TestWithParam<TDamageCase> {};

// loaded is set only if Load returns, which splits failures at load from failures at decode.
// CodecError gives the text for a libjpeg message code.
TEST_P(DamagedLoad, FailsWithTheCodecsCodeOrLoads) {
    const TDamageCase& c = GetParam();
    const auto bytes = c.Make();
    TJPEGImage jpeg;
    TBitmap bitmap;
    std::string message;
    bool loaded = false;
    try {
        Load(jpeg, bytes);
        loaded = true;
        // Assign forces the decode, so decode failures surface here.
        bitmap.Assign(&jpeg);
    } catch (const EJPEG& e) {
        message = e.what();
    }
    switch (c.Outcome) {
        case TOutcome::Loads:
            EXPECT_EQ(message, "");
            EXPECT_EQ(bitmap.GetWidth(), 64);
            EXPECT_EQ(bitmap.GetHeight(), 64);
            break;
        case TOutcome::FailsOnLoad:
            EXPECT_FALSE(loaded);
            EXPECT_EQ(message, CodecError(c.Code));
            break;
        case TOutcome::FailsOnDecode:
            EXPECT_TRUE(loaded);
            EXPECT_EQ(message, CodecError(c.Code));
            EXPECT_TRUE(bitmap.GetEmpty());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedLoad, ::testing::ValuesIn(kDamageCases),
                         [](const auto& p) { return std::string(p.param.Name); });

// After a cut halfway through the data of 64 x 64 noise, the first 16 rows match the complete
// decode exactly, while at least one byte of row 63 differs.
TEST(DamagedLoad, CutScanKeepsTheRowsItsDataReaches) {
    const auto file = Baseline();
    const std::size_t data = FirstScanDataOffset(file);
    TJPEGImage whole, cut;
    Load(whole, file);
    Load(cut, Cut(file, data + (file.size() - data) / 2));
    const TBitmap& a = whole.Bitmap();
    const TBitmap& b = cut.Bitmap();
    // Half the data of noise covers well over the first 16-row band of blocks.
    for (int y = 0; y < 16; ++y)
        for (int i = 0; i < 64 * 3; ++i) ASSERT_EQ(a.ScanLine(y)[i], b.ScanLine(y)[i]) << y;
    int differing = 0;
    // Counts differing bytes of the last row; any count above zero shows that row lacked its data.
    for (int i = 0; i < 64 * 3; ++i) differing += a.ScanLine(63)[i] != b.ScanLine(63)[i];
    EXPECT_GT(differing, 0) << "the last row should lack its data";
}

// EJPEG is caught as EInvalidGraphic, so callers handling graphic errors in general also catch
// codec failures. These three bytes do not start with a JPEG marker.
TEST(DamagedLoad, CodecErrorsAreInvalidGraphics) {
    TJPEGImage jpeg;
    EXPECT_THROW(Load(jpeg, {0x00, 0x01, 0x02}), EInvalidGraphic);
}

// After a failed Load, the width and the stored stream are those of the earlier successful load.
TEST(DamagedLoad, FailedLoadKeepsThePreviousPicture) {
    TJPEGImage jpeg;
    const auto file = EncodeWithLibjpeg(Quadrants(20, 10));
    Load(jpeg, file);
    EXPECT_THROW(Load(jpeg, {'n', 'o', 't'}), EJPEG);
    EXPECT_EQ(jpeg.GetWidth(), 20);
    EXPECT_EQ(jpeg.Data(), file);
}

// --- Hostile headers and scan counts.

std::vector<std::uint8_t> WithSize(std::vector<std::uint8_t> file, int width, int height) {
    // Patches the frame header of a baseline (0xC0) or progressive (0xC2) frame. Height sits at
    // Offset + 5 and + 6 and width at + 7 and + 8, high byte first; 20000 becomes 0x4E, 0x20.
    for (const TSegment& s : SegmentsUpToFirstScan(file)) {
        if (s.Marker == 0xC0 || s.Marker == 0xC2) {
            file[s.Offset + 5] = static_cast<std::uint8_t>(height >> 8);
            file[s.Offset + 6] = static_cast<std::uint8_t>(height);
            file[s.Offset + 7] = static_cast<std::uint8_t>(width >> 8);
            file[s.Offset + 8] = static_cast<std::uint8_t>(width);
        }
    }
    return file;
}

// The header is read without complaint, so GetWidth already reports 20000. The refusal comes at
// decode, with both sides in the text, and the bitmap stays empty for both baseline and
// progressive frames.
TEST(HostileLoad, HugeDeclaredSizeIsRefusedBeforeDecoding) {
    for (bool progressive : {false, true}) {
        const auto file = WithSize(
            EncodeWithLibjpeg(Quadrants(16, 16), {.Progressive = progressive}), 20000, 20000);
        TJPEGImage jpeg;
        Load(jpeg, file);
        EXPECT_EQ(jpeg.GetWidth(), 20000);
        TBitmap bitmap;
        try {
            bitmap.Assign(&jpeg);
            ADD_FAILURE() << "no error for a 20000 x 20000 picture";
        } catch (const EJPEG& e) {
            EXPECT_STREQ(e.what(), "JPEG イメージが大きすぎます (20000 x 20000)");
        }
        EXPECT_TRUE(bitmap.GetEmpty());
    }
}

struct TTooLargeCase {
    const char* Name;
    TEncodeOptions Options;
    int Width;
    int Height;
};

void PrintTo(const TTooLargeCase& c, std::ostream* os) {
    *os << c.Name;
}

class TooLargeLoad : public ::testing::TestWithParam<TTooLargeCase> {};

// Each is refused with the size text, before any picture memory is taken: from the header,
// or before the codec's start when its coefficient buffer would be larger than a 24-bit bitmap
// at the cap.
TEST_P(TooLargeLoad, IsRefusedWithTheSizeText) {
    // Load and the decode share one try, because a refusal may come from the header check or from
    // the decode.
    const TTooLargeCase& c = GetParam();
    const auto file = WithSize(EncodeWithLibjpeg(Quadrants(16, 16), c.Options), c.Width, c.Height);
    const std::string expected = "JPEG イメージが大きすぎます (" + std::to_string(c.Width) + " x " +
                                 std::to_string(c.Height) + ")";
    try {
        TJPEGImage jpeg;
        Load(jpeg, file);
        jpeg.Bitmap();
        ADD_FAILURE() << "decoded";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.what(), expected);
    }
}

// For the just-over case, 11592 x 11592 = 134,374,464 pixels; at 3 components and 2 bytes each
// that is 806,246,784 bytes, above the 805,306,368 bytes (768 MiB) of a 24-bit bitmap at the cap.
INSTANTIATE_TEST_SUITE_P(
    Pictures, TooLargeLoad,
    ::testing::Values(
        // Sides over the codec's own limit of 65500, under and over the pixel cap.
        TTooLargeCase{"SidesOverTheCodecLimit", {}, 65535, 65535},
        TTooLargeCase{"OneSideOverTheCodecLimit", {}, 65501, 4},
        // Full-resolution coefficients of three components, 16384 x 16384 x 3 x 2 bytes =
        // 1.5 GiB, and just over the 768 MiB of a 24-bit bitmap at the cap.
        TTooLargeCase{
            "Progressive444AtTheCap", {.Progressive = true, .FullChroma = true}, 16384, 16384},
        TTooLargeCase{
            "Progressive444JustOver", {.Progressive = true, .FullChroma = true}, 11592, 11592}),
    [](const auto& param) { return std::string(param.param.Name); });

// The patched header declares more pixels than the 16 x 16 encoded data supplies, yet the decode
// still yields the full 65500 width.
TEST(HostileLoad, LargestDimensionTheCodecAllowsWithinTheCapDecodes) {
    // 65500 x 4 pixels: the codec's own limit on one side, far under the pixel cap.
    const auto file = WithSize(EncodeWithLibjpeg(Quadrants(16, 16)), 65500, 4);
    TJPEGImage jpeg;
    Load(jpeg, file);
    EXPECT_EQ(jpeg.Bitmap().GetWidth(), 65500);
}

// Copies the last scan, from its offset up to the final two bytes (the end-of-image marker), drops
// that marker, appends the given number of copies and closes with 0xFF 0xD9 again. The result has
// the original scans plus copies.
std::vector<std::uint8_t> WithRepeatedLastScan(int copies) {
    auto file = EncodeWithLibjpeg(Noise(16, 16, 3, 1), {.Progressive = true});
    const std::size_t last = ScanOffsets(file).back();
    const std::vector<std::uint8_t> scan(file.begin() + static_cast<std::ptrdiff_t>(last),
                                         file.end() - 2);
    file.resize(file.size() - 2);
    for (int i = 0; i < copies; ++i) file.insert(file.end(), scan.begin(), scan.end());
    file.push_back(0xFF);
    file.push_back(0xD9);
    return file;
}

TEST(HostileLoad, AbsurdScanCountIsRefused) {
    TJPEGImage jpeg;
    // Ten scans beyond kMaxJpegScans; Load succeeds, and the refusal names the limit when the
    // bitmap is drawn.
    Load(jpeg, WithRepeatedLastScan(kMaxJpegScans + 10));
    TBitmap bitmap;
    try {
        bitmap.Assign(&jpeg);
        ADD_FAILURE() << "no error for too many scans";
    } catch (const EJPEG& e) {
        EXPECT_EQ(std::string(e.what()), "JPEG イメージのスキャンが多すぎます (上限 " +
                                             std::to_string(kMaxJpegScans) + ")");
    }
}

// 4096 x 4096 gray has 262144 blocks, and each of its scans visits every one: the budget of
// 2^26 visits lets 256 scans through and refuses the 257th, long before the 500-scan limit.
TEST(HostileLoad, ScansOfAHugePictureAreBoundedByTheirWork) {
    auto file = WithSize(EncodeWithLibjpeg(GrayRamp(16, 16), {.Progressive = true}), 4096, 4096);
    const std::size_t last = ScanOffsets(file).back();
    const std::vector<std::uint8_t> scan(file.begin() + static_cast<std::ptrdiff_t>(last),
                                         file.end() - 2);
    file.resize(file.size() - 2);
    // 300 extra copies exceed the 256 scans that this picture's budget admits.
    for (int i = 0; i < 300; ++i) file.insert(file.end(), scan.begin(), scan.end());
    file.insert(file.end(), {0xFF, 0xD9});
    TJPEGImage jpeg;
    Load(jpeg, file);
    try {
        jpeg.Bitmap();
        ADD_FAILURE() << "decoded";
    } catch (const EJPEG& e) {
        EXPECT_EQ(std::string(e.what()), "JPEG イメージのスキャンが多すぎます (上限 256)");
    }
}

// 100 repeated scans stay under both limits, so the picture decodes at its real 16-pixel width.
TEST(HostileLoad, RepeatedScansUnderTheLimitStillDecode) {
    TJPEGImage jpeg;
    Load(jpeg, WithRepeatedLastScan(100));
    EXPECT_EQ(jpeg.Bitmap().GetWidth(), 16);
}

}  // namespace

namespace {

// Segments the codec does not read are skipped, and a long one spans several input blocks.
TEST(SkippedSegments, LongForeignSegmentsAreSkippedAcrossBlocks) {
    const auto plain = EncodeWithLibjpeg(Quadrants(40, 30));
    const auto segments = SegmentsUpToFirstScan(plain);
    // The length field counts its own two bytes, so 65533 gives 65535, the largest value its 16
    // bits hold.
    for (std::size_t length :
         {std::size_t{100}, std::size_t{4093}, std::size_t{4095}, std::size_t{65533}}) {
        // 0xFF 0xE1 is an APP1 marker, followed by the segment length high byte first.
        std::vector<std::uint8_t> segment = {0xFF, 0xE1,
                                             static_cast<std::uint8_t>((length + 2) >> 8),
                                             static_cast<std::uint8_t>(length + 2)};
        for (std::size_t i = 0; i < length; ++i)
            segment.push_back(static_cast<std::uint8_t>(i * 7));
        std::vector<std::uint8_t> file = plain;
        // Before the quantization tables, so skipping too far loses one and fails.
        const std::size_t dqt =
            std::find_if(segments.begin(), segments.end(), [](const TSegment& s) {
                return s.Marker == 0xDB;
            })->Offset;
        // Inserted at the quantization table's offset, so the foreign segment comes directly
        // before it.
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(dqt), segment.begin(),
                    segment.end());
        // Each file is decoded separately, and the one with the extra segment must match the plain
        // file byte for byte.
        TJPEGImage a, b;
        Load(a, plain);
        Load(b, file);
        const TBitmap& want = a.Bitmap();
        const TBitmap& got = b.Bitmap();
        ASSERT_EQ(got.GetWidth(), 40) << length;
        for (int y = 0; y < 30; ++y)
            for (int i = 0; i < 40 * 3; ++i)
                ASSERT_EQ(got.ScanLine(y)[i], want.ScanLine(y)[i]) << length;
    }
}

}  // namespace
