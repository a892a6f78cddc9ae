// Saving: the encoded bytes against what libjpeg writes itself with the same settings, the
// structure of the file, and the empty file of an empty bitmap.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <utility>

#include <unistd.h>

#include "support/Helpers.h"
#include "support/LibjpegOracle.h"

namespace {

// The 24-bit pixels of a bitmap as red, green, blue samples.
TRaster RasterOf(const TBitmap& bitmap) {
    TBitmap copy;
    copy.Assign(&bitmap);
    copy.SetPixelFormat(pf24bit);
    TRaster r{copy.GetWidth(), copy.GetHeight(), 3, {}};
    r.Samples.resize(static_cast<std::size_t>(r.Width) * r.Height * 3);
    for (int y = 0; y < r.Height; ++y)
        for (int x = 0; x < r.Width; ++x) {
            // 24-bit rows store blue, green, red, so the bytes are reversed into the raster's red,
            // green, blue order.
            const std::uint8_t* bgr = copy.ScanLine(y) + 3 * x;
            std::uint8_t* rgb = r.Pixel(x, y);
            rgb[0] = bgr[2];
            rgb[1] = bgr[1];
            rgb[2] = bgr[0];
        }
    return r;
}

// Draws the quadrant picture at 24 bits and then converts it, so every case starts from the same
// colours. Those colours survive each conversion exactly. In 16-bit a full channel packs to 31 and
// reads back as (31 << 3) | (31 >> 2) = 255. Pure red, green, blue and white are all entries of
// the 8-bit default palette.
void FillQuadrants(TBitmap& bitmap, int width, int height, TPixelFormat format) {
    const TRaster q = Quadrants(width, height);
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = q.Pixel(x, y);
            bitmap.SetPixel(x, y, RGB(p[0], p[1], p[2]));
        }
    bitmap.SetPixelFormat(format);
}

// Uses the adapter's default settings; the tests below expect these to give the same bytes as
// libjpeg at quality 90.
std::vector<std::uint8_t> Save(const TBitmap& bitmap) {
    TJPEGImage jpeg;
    jpeg.Assign(&bitmap);
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    return BytesOf(stream);
}

// Only looks at segments before the first scan, so tables written between the scans of a
// progressive file are not collected.
std::vector<std::vector<std::uint8_t>> Payloads(const std::vector<std::uint8_t>& file,
                                                std::uint8_t marker) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const TSegment& s : SegmentsUpToFirstScan(file))
        if (s.Marker == marker) out.push_back(s.Payload);
    return out;
}

struct TSaveCase {
    const char* Name;
    int Width;
    int Height;
    TPixelFormat Format;
};
// Lets gtest show a parameter by its name in failure messages instead of as raw bytes.
void PrintTo(const TSaveCase& c, std::ostream* os) {
    *os << c.Name;
}

class SaveBitmap : public ::testing::TestWithParam<TSaveCase> {};

TEST_P(SaveBitmap, WritesWhatLibjpegWritesAtQuality90WithBaselineTables) {
    const TSaveCase& c = GetParam();
    TBitmap source;
    FillQuadrants(source, c.Width, c.Height, c.Format);
    const auto saved = Save(source);
    const auto reference = EncodeWithLibjpeg(RasterOf(source), {.Quality = 90});
    ASSERT_FALSE(saved.empty());

    const auto segments = SegmentsUpToFirstScan(saved);
    // 0xC0 is the baseline frame header.
    const auto sof0 = Payloads(saved, 0xC0);
    ASSERT_EQ(sof0.size(), 1u) << "baseline frame header";
    // Rejects every marker from 0xC1 to 0xCF except 0xC4, the Huffman table segment, which leaves
    // baseline as the only frame type allowed.
    for (const TSegment& s : segments)
        EXPECT_TRUE(s.Marker < 0xC1 || s.Marker > 0xCF || s.Marker == 0xC4) << int(s.Marker);
    EXPECT_EQ(ScanOffsets(saved).size(), 1u) << "one interleaved scan, not a progressive script";
    // SOF0: precision, height, width, component count.
    EXPECT_EQ(sof0[0][0], 8);
    // Height and width are big-endian 16-bit fields: 300 rows are stored as 0x01, 0x2C.
    EXPECT_EQ((sof0[0][1] << 8) | sof0[0][2], c.Height);
    EXPECT_EQ((sof0[0][3] << 8) | sof0[0][4], c.Width);
    EXPECT_EQ(sof0[0][5], 3) << "colour";
    const auto dqt = Payloads(saved, 0xDB);
    ASSERT_FALSE(dqt.empty());
    // Checking the tables first gives a clearer failure message than the whole-file comparison
    // that follows.
    EXPECT_EQ(dqt, Payloads(reference, 0xDB)) << "quantization tables of quality 90, baseline";
    EXPECT_EQ(saved, reference);

    TJPEGImage back;
    Load(back, saved);
    TBitmap bitmap;
    bitmap.Assign(&back);
    ASSERT_EQ(bitmap.GetPixelFormat(), pf24bit);
    ASSERT_EQ(bitmap.GetWidth(), c.Width);
    ASSERT_EQ(bitmap.GetHeight(), c.Height);
    // Samples the middle of each quadrant, away from the colour edges that chroma subsampling and
    // block artefacts blur. For 37 x 23 these are columns 9 and 27 and rows 5 and 17.
    for (const auto& [x, y] :
         {std::pair{c.Width / 4, c.Height / 4}, std::pair{c.Width * 3 / 4, c.Height / 4},
          std::pair{c.Width / 4, c.Height * 3 / 4}, std::pair{c.Width * 3 / 4, c.Height * 3 / 4}})
        EXPECT_LE(Distance(bitmap.GetPixel(x, y), source.GetPixel(x, y)), 16) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveBitmap,
                         ::testing::Values(TSaveCase{"Rgb24", 48, 32, pf24bit},
                                           TSaveCase{"Rgb24OddSize", 37, 23, pf24bit},
                                           TSaveCase{"Rgb32", 40, 24, pf32bit},
                                           TSaveCase{"Palette8", 40, 24, pf8bit},
                                           TSaveCase{"Rgb16", 40, 24, pf16bit},
                                           TSaveCase{"Tall", 8, 300, pf24bit}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST(SaveBitmap, LargeNoisyPictureMatchesLibjpeg) {
    // Compressed data well past the first output block the encoder grows from.
    const TRaster noise = Noise(400, 300, 3, 11);
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(400, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const std::uint8_t* p = noise.Pixel(x, y);
            bitmap.SetPixel(x, y, RGB(p[0], p[1], p[2]));
        }
    const auto saved = Save(bitmap);
    // 64 << 10 is 65536 bytes.
    EXPECT_GT(saved.size(), std::size_t{64} << 10);
    EXPECT_EQ(saved, EncodeWithLibjpeg(noise, {.Quality = 90}));
}

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs and different tests from sharing
        // one directory.
        FDir = std::filesystem::temp_directory_path() /
               ("vitrane-jpeg-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(FDir);
    }
    // Deletes the directory together with every file the test wrote into it.
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::filesystem::path FDir;
};

TEST_F(TempDir, ZeroSizedBitmapWritesAnEmptyFile) {
    // Each case has at least one zero side, so there are no pixels to encode.
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 10}, std::pair{10, 0}}) {
        TBitmap bitmap;
        bitmap.SetSize(w, h);
        TJPEGImage jpeg;
        jpeg.Assign(&bitmap);
        const auto file = FDir / "empty.jpg";
        {
            // Puts stale bytes in the file first, so a size of zero afterwards shows the save
            // truncated the file rather than leaving it alone.
            std::ofstream old(file, std::ios::binary);
            old << "previous content";
        }
        jpeg.SaveToFile(file.string());
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(std::filesystem::file_size(file), 0u) << w << " x " << h;
        TMemoryStream stream;
        jpeg.SaveToStream(stream);
        EXPECT_EQ(stream.GetSize(), 0) << w << " x " << h;
    }
}

TEST_F(TempDir, SaveToFileWritesTheEncodedPicture) {
    TBitmap source;
    FillQuadrants(source, 30, 20, pf24bit);
    TJPEGImage jpeg;
    jpeg.Assign(&source);
    const auto file = FDir / "out.jpg";
    jpeg.SaveToFile(file.string());
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    // The file must hold exactly the bytes that a stream save would produce, which are libjpeg's
    // quality-90 output.
    EXPECT_EQ(bytes, EncodeWithLibjpeg(RasterOf(source), {.Quality = 90}));

    TJPEGImage back;
    back.LoadFromFile(file.string());
    EXPECT_EQ(back.GetWidth(), 30);
    EXPECT_EQ(back.GetHeight(), 20);
}

TEST(SaveLoaded, WritesTheHeldStreamUnchanged) {
    // Quality 50 and progressive: a re-encode with our settings would differ.
    const auto file = EncodeWithLibjpeg(Quadrants(24, 24), {.Quality = 50, .Progressive = true});
    TJPEGImage jpeg;
    Load(jpeg, file);
    // Forces a decode to a bitmap; saving afterwards must still write the loaded bytes, not a
    // re-encode of that bitmap.
    jpeg.Bitmap();
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    EXPECT_EQ(BytesOf(stream), file);
}

TEST(SaveSettings, GrayscaleProgressiveEncodingWritesOneComponentProgressively) {
    TBitmap source;
    FillQuadrants(source, 32, 32, pf24bit);
    TJPEGImage jpeg;
    jpeg.SetGrayscale(true);
    jpeg.SetProgressiveEncoding(true);
    jpeg.Assign(&source);
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    const auto saved = BytesOf(stream);
    const auto sof2 = Payloads(saved, 0xC2);
    ASSERT_EQ(sof2.size(), 1u);
    // Byte 5 of the frame header is the component count, and one component means grayscale.
    EXPECT_EQ(sof2[0][5], 1);
    // A progressive script writes several scans, so more than one SOS marker is expected.
    EXPECT_GT(ScanOffsets(saved).size(), 1u);
}

}  // namespace
