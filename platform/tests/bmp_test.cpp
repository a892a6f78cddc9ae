#include <gtest/gtest.h>

#include <array>

#include "Bitmap.h"

// Fixture tables leave trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
void Put16(std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// A BMP file from its parts; rows are given top first and stored bottom-up unless topDown.
struct BmpLayout {
    int width, height, bits;
    std::uint32_t compression = 0;
    std::vector<std::array<std::uint8_t, 3>> palette;  // r, g, b
    std::vector<std::vector<std::uint8_t>> rows;       // unpadded row bytes, top first
    bool topDown = false;
    std::vector<std::uint32_t> masks;  // BI_BITFIELDS
    std::vector<std::uint8_t> rle;     // pixel data as is, for RLE files
};

std::vector<std::uint8_t> MakeBmp(const BmpLayout& s) {
    std::vector<std::uint8_t> pixels;
    if (!s.rle.empty()) {
        pixels = s.rle;
    } else {
        for (int i = 0; i < s.height; ++i) {
            const auto& row = s.rows[static_cast<std::size_t>(s.topDown ? i : s.height - 1 - i)];
            pixels.insert(pixels.end(), row.begin(), row.end());
            while (pixels.size() % 4) pixels.push_back(0);
        }
    }
    const std::uint32_t offset =
        14 + 40 + static_cast<std::uint32_t>(s.masks.size() * 4 + s.palette.size() * 4);
    std::vector<std::uint8_t> f = {'B', 'M'};
    Put32(f, offset + static_cast<std::uint32_t>(pixels.size()));
    Put32(f, 0);
    Put32(f, offset);
    Put32(f, 40);
    Put32(f, static_cast<std::uint32_t>(s.width));
    Put32(f, static_cast<std::uint32_t>(s.topDown ? -s.height : s.height));
    Put16(f, 1);
    Put16(f, static_cast<unsigned>(s.bits));
    Put32(f, s.compression);
    Put32(f, static_cast<std::uint32_t>(pixels.size()));
    Put32(f, 2835);
    Put32(f, 2835);
    Put32(f, static_cast<std::uint32_t>(s.palette.size()));
    Put32(f, 0);
    for (auto m : s.masks) Put32(f, m);
    for (const auto& c : s.palette) {
        f.push_back(c[2]);
        f.push_back(c[1]);
        f.push_back(c[0]);
        f.push_back(0);
    }
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

void Load(TBitmap& b, const std::vector<std::uint8_t>& bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    b.LoadFromStream(stream);
}

const std::vector<std::array<std::uint8_t, 3>> kPalette = {
    {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

struct BmpCase {
    const char* name;
    BmpLayout layout;
    TPixelFormat format;
    // Expected colours of the 4x2 picture, top row first.
    std::array<TColor, 8> colours;
};

class BmpKinds : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpKinds, ArriveInTheMatchingFormatWithTheirColours) {
    const BmpCase& c = GetParam();
    TBitmap b;
    Load(b, MakeBmp(c.layout));
    EXPECT_EQ(b.GetPixelFormat(), c.format);
    ASSERT_EQ(b.GetWidth(), 4);
    ASSERT_EQ(b.GetHeight(), 2);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b.GetPixel(i % 4, i / 4), c.colours[static_cast<std::size_t>(i)]) << i;
    b.SetPixelFormat(pf24bit);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b.GetPixel(i % 4, i / 4), c.colours[static_cast<std::size_t>(i)]) << i;
}

constexpr TColor K = RGB(0, 0, 0), R = RGB(255, 0, 0), G = RGB(0, 255, 0), B = RGB(0, 0, 255);

INSTANTIATE_TEST_SUITE_P(
    All, BmpKinds,
    ::testing::Values(
        BmpCase{"pal8",
                {4, 2, 8, 0, kPalette, {{1, 2, 3, 0}, {0, 0, 1, 1}}},
                pf8bit,
                {R, G, B, K, K, K, R, R}},
        BmpCase{"pal8_topdown",
                {4, 2, 8, 0, kPalette, {{1, 2, 3, 0}, {0, 0, 1, 1}}, true},
                pf8bit,
                {R, G, B, K, K, K, R, R}},
        BmpCase{"pal4",
                {4, 2, 4, 0, kPalette, {{0x12, 0x30}, {0x00, 0x11}}},
                pf4bit,
                {R, G, B, K, K, K, R, R}},
        BmpCase{"pal1",
                {4, 2, 1, 0, {{0, 0, 0}, {255, 0, 0}}, {{0xA0}, {0x30}}},
                pf1bit,
                {R, K, R, K, K, K, R, R}},
        BmpCase{"rle8",
                {4,
                 2,
                 8,
                 1,
                 kPalette,
                 {},
                 false,
                 {},
                 {0x02, 0x00, 0x02, 0x01, 0x00, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03, 0x01,
                  0x00, 0x00, 0x01}},
                pf8bit,
                {R, G, B, K, K, K, R, R}},
        BmpCase{"rle4",
                {4,
                 2,
                 4,
                 2,
                 kPalette,
                 {},
                 false,
                 {},
                 {0x02, 0x00, 0x02, 0x11, 0x00, 0x00, 0x02, 0x12, 0x02, 0x30, 0x00, 0x01}},
                pf4bit,
                {R, G, B, K, K, K, R, R}},
        BmpCase{"rgb24",
                {4,
                 2,
                 24,
                 0,
                 {},
                 {{0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0},
                  {0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255}}},
                pf24bit,
                {R, G, B, K, K, K, R, R}},
        BmpCase{"rgb32",
                {4,
                 2,
                 32,
                 0,
                 {},
                 {{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0},
                  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0}}},
                pf32bit,
                {R, G, B, K, K, K, R, R}},
        // 5-5-5 words: red 0x7C00, green 0x03E0, blue 0x001F.
        BmpCase{
            "rgb555",
            {4,
             2,
             16,
             0,
             {},
             {{0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0}, {0, 0, 0, 0, 0x00, 0x7C, 0x00, 0x7C}}},
            pf15bit,
            {R, G, B, K, K, K, R, R}},
        // 5-6-5 through bit fields: red 0xF800, green 0x07E0, blue 0x001F.
        BmpCase{"rgb565",
                {4,
                 2,
                 16,
                 3,
                 {},
                 {{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0}, {0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8}},
                 false,
                 {0xF800, 0x07E0, 0x001F}},
                pf16bit,
                {R, G, B, K, K, K, R, R}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Bmp, TwentyFourBitPicturesAreWrittenAsTwentyFourBitFiles) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 2);
    b.SetPixel(0, 0, RGB(1, 2, 3));
    b.SetPixel(2, 1, RGB(250, 251, 252));
    TMemoryStream out;
    b.SaveToStream(out);
    ASSERT_GT(out.GetSize(), 54);
    EXPECT_EQ(out.Memory()[0], 'B');
    EXPECT_EQ(out.Memory()[28], 24);  // bits per pixel
    // 96 dpi (3780 per metre), whether or not a screen exists.
    EXPECT_EQ(out.Memory()[38] | (out.Memory()[39] << 8), 3780);
    EXPECT_EQ(out.Memory()[42] | (out.Memory()[43] << 8), 3780);
    out.SetPosition(0);
    TBitmap back;
    back.LoadFromStream(out);
    EXPECT_EQ(back.GetPixelFormat(), pf24bit);
    EXPECT_EQ(back.GetPixel(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(back.GetPixel(2, 1), RGB(250, 251, 252));
}

TEST(Bmp, DamagedAndOversizedFilesRaise) {
    TBitmap b;
    std::vector<std::uint8_t> junk = {'B', 'M', 1, 2, 3, 4};
    EXPECT_THROW(Load(b, junk), EInvalidGraphic);
    EXPECT_THROW(Load(b, {}), EInvalidGraphic);
    auto truncated = MakeBmp(
        {4, 2, 24, 0, {}, {std::vector<std::uint8_t>(12, 7), std::vector<std::uint8_t>(12, 9)}});
    truncated.resize(40);
    EXPECT_THROW(Load(b, truncated), EInvalidGraphic);
    // A header that claims 100000 x 100000 pixels in a tiny file must not allocate 30 GB.
    BmpLayout huge{4, 2,  24,
                   0, {}, {std::vector<std::uint8_t>(12, 7), std::vector<std::uint8_t>(12, 9)}};
    auto bytes = MakeBmp(huge);
    for (int i = 0; i < 4; ++i) {
        bytes[18 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(100000u >> (8 * i));
        bytes[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(100000u >> (8 * i));
    }
    EXPECT_THROW(Load(b, bytes), Exception);
    EXPECT_TRUE(b.GetEmpty());
}
}  // namespace
