/*
 * Tests BMP reading and writing in TBitmap using files built in memory. MakeBmp assembles a file
 * from a BmpLayout: header size, depth, compression, palette, masks and either rows or a raw RLE
 * stream. Load feeds the file to LoadFromStream through a memory stream, and each test then checks
 * the resulting format and pixels. Parameterised suites cover every supported depth and
 * compression, and also files that claim more than they hold, which must be refused while the
 * previous picture is kept. A fixture fills fresh pixel memory with a pattern so that pixels the
 * reader leaves undefined show up.
 */
#include <gtest/gtest.h>

#include <array>

#include "Bitmap.h"
#include "PixelStore.h"

// Fixture tables leave trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
// Writes low byte first, the little-endian order in which BMP stores its fields.
void Put16(std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
// Writes the low half and then the high half, giving four little-endian bytes.
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// A BMP file from its parts; rows are given top first and stored bottom-up unless topDown.
struct BmpLayout {
    // The case tables fill these fields by position: width, height, bits, compression, palette,
    // rows, topDown, masks, rle, headerSize, colorsUsed.
    int width, height, bits;
    std::uint32_t compression = 0;
    std::vector<std::array<std::uint8_t, 3>> palette;  // r, g, b
    std::vector<std::vector<std::uint8_t>> rows;       // unpadded row bytes, top first
    bool topDown = false;
    std::vector<std::uint32_t> masks;  // BI_BITFIELDS
    std::vector<std::uint8_t> rle;     // pixel data as is, for RLE files
    std::uint32_t headerSize = 40;     // 12 writes the old layout with 16-bit sides
    std::uint32_t colorsUsed = 0;      // 0: the palette's size
};

std::vector<std::uint8_t> MakeBmp(const BmpLayout& s) {
    std::vector<std::uint8_t> pixels;
    // An RLE stream is used as it is. Otherwise rows are stored bottom row first unless topDown is
    // set, and each is padded with zeros to a multiple of 4 bytes.
    if (!s.rle.empty()) {
        pixels = s.rle;
    } else {
        for (int i = 0; i < s.height; ++i) {
            // For a bottom-up file with height 2, step i=0 writes rows[1], the bottom row.
            const auto& row = s.rows[static_cast<std::size_t>(s.topDown ? i : s.height - 1 - i)];
            pixels.insert(pixels.end(), row.begin(), row.end());
            while (pixels.size() % 4) pixels.push_back(0);
        }
    }
    // The 12-byte header goes with 3-byte palette entries; every other header size uses 4-byte
    // entries.
    const std::uint32_t entry = s.headerSize == 12 ? 3 : 4;
    // Pixel data follows the 14-byte file header, the info header, the masks and the palette. For
    // example, an 8-bit file with a 40-byte header and 4 colours starts its pixels at 14+40+16 =
    // 70.
    const std::uint32_t offset =
        14 + s.headerSize +
        static_cast<std::uint32_t>(s.masks.size() * 4 + s.palette.size() * entry);
    std::vector<std::uint8_t> f = {'B', 'M'};
    // File size, a reserved word, the pixel offset and the header size, in the file header's
    // order.
    Put32(f, offset + static_cast<std::uint32_t>(pixels.size()));
    Put32(f, 0);
    Put32(f, offset);
    Put32(f, s.headerSize);
    // The 12-byte header stores the sides as 16-bit words and all others as 32-bit values, where a
    // negative height means top-down.
    if (s.headerSize == 12) {
        Put16(f, static_cast<unsigned>(s.width));
        Put16(f, static_cast<unsigned>(s.height));
    } else {
        Put32(f, static_cast<std::uint32_t>(s.width));
        Put32(f, static_cast<std::uint32_t>(s.topDown ? -s.height : s.height));
    }
    // One plane, then bits per pixel, at offsets 26 and 28.
    Put16(f, 1);
    Put16(f, static_cast<unsigned>(s.bits));
    // Compression, image size, resolution and colour count are written only for headers of 40
    // bytes or more, and a 16-byte header ends after the depth. Longer headers are then
    // zero-filled up to their declared size, so masks and palette start where that size says.
    if (s.headerSize >= 40) {
        Put32(f, s.compression);
        Put32(f, static_cast<std::uint32_t>(pixels.size()));
        Put32(f, 2835);
        Put32(f, 2835);
        // A colorsUsed of 0 writes the palette's own size.
        Put32(f, s.colorsUsed ? s.colorsUsed : static_cast<std::uint32_t>(s.palette.size()));
        Put32(f, 0);
    }
    while (f.size() < 14 + s.headerSize) f.push_back(0);
    for (auto m : s.masks) Put32(f, m);
    // Palette entries are written blue, green, red, plus a zero byte when entries are 4 bytes
    // long.
    for (const auto& c : s.palette) {
        f.push_back(c[2]);
        f.push_back(c[1]);
        f.push_back(c[0]);
        if (entry == 4) f.push_back(0);
    }
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

void Load(TBitmap& b, const std::vector<std::uint8_t>& bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // Rewinds so that LoadFromStream reads from the first byte written.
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
    // A pattern in fresh pixel memory would show through any pixel the reader left undefined.
    SetPixelStoreFillForTesting(0xA5);
    Load(b, MakeBmp(c.layout));
    // Restores the default fill before the conversion below takes new memory.
    SetPixelStoreFillForTesting(-1);
    EXPECT_EQ(b.GetPixelFormat(), c.format);
    ASSERT_EQ(b.GetWidth(), 4);
    ASSERT_EQ(b.GetHeight(), 2);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b.GetPixel(i % 4, i / 4), c.colours[static_cast<std::size_t>(i)]) << i;
    // Converting to 24 bits must keep every colour, whichever format was read.
    b.SetPixelFormat(pf24bit);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b.GetPixel(i % 4, i / 4), c.colours[static_cast<std::size_t>(i)]) << i;
}

// Short names keep the expected-colour tables readable.
constexpr TColor K = RGB(0, 0, 0), R = RGB(255, 0, 0), G = RGB(0, 255, 0), B = RGB(0, 0, 255);

// Every case is the same 4x2 picture, R G B K over K K R R, in a different encoding. Palette rows
// hold indices into kPalette (K, R, G, B), so {1,2,3,0} is red, green, blue, black. Compression 1
// and 2 are RLE8 and RLE4, and 3 is bit fields given by masks. pal1 uses a two-colour palette and
// packs 0xA0 as indices 1,0,1,0. 24- and 32-bit rows list blue first, so 0,0,255 is red.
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
                {R, G, B, K, K, K, R, R}},
        // Bit fields of no bitmap layout (4-4-4) arrive as 24 bits, samples scaled by
        // repeating their bits: 0xF becomes 0xFF.
        BmpCase{"rgb444",
                {4,
                 2,
                 16,
                 3,
                 {},
                 {{0x00, 0x0F, 0xF0, 0x00, 0x0F, 0x00, 0, 0}, {0, 0, 0, 0, 0x00, 0x0F, 0x00, 0x0F}},
                 false,
                 {0x0F00, 0x00F0, 0x000F}},
                pf24bit,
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
    // 54 bytes are the 14-byte file header plus the 40-byte info header; pixels follow them.
    ASSERT_GT(out.GetSize(), 54);
    EXPECT_EQ(out.Memory()[0], 'B');
    EXPECT_EQ(out.Memory()[28], 24);  // bits per pixel
    // 96 dpi (3780 per metre), whether or not a screen exists.
    EXPECT_EQ(out.Memory()[38] | (out.Memory()[39] << 8), 3780);
    // The same value for the vertical resolution, at offset 42.
    EXPECT_EQ(out.Memory()[42] | (out.Memory()[43] << 8), 3780);
    out.SetPosition(0);
    TBitmap back;
    // Reads back from the start of what was written, so the file goes through a full round trip.
    back.LoadFromStream(out);
    EXPECT_EQ(back.GetPixelFormat(), pf24bit);
    EXPECT_EQ(back.GetPixel(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(back.GetPixel(2, 1), RGB(250, 251, 252));
}

// Palette pictures keep their indices and palette; every other format is written as 24 bits
// with its colours. Both read back to the same picture.
TEST(Bmp, PicturesOfEveryFormatReadBackAsWritten) {
    for (TPixelFormat format : {pf1bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        TBitmap b;
        b.SetPixelFormat(pf8bit);
        b.SetPalette(CreatePalette(std::vector<TPaletteEntry>{
            {0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}}));
        b.SetSize(5, 3);
        const TColor colours[] = {K, R, G, B};
        // The 15 pixels take colours[(i*7)%4]; for example, i=1 gives 7%4 = 3, which is blue.
        for (int i = 0; i < 15; ++i) b.SetPixel(i % 5, i / 5, colours[(i * 7) % 4]);
        // Pixels are set through the palette first and then converted to the format under test.
        b.SetPixelFormat(format);
        TMemoryStream out;
        b.SaveToStream(out);
        ASSERT_GT(out.GetSize(), 54);
        // In this loop only pf8bit keeps an 8-bit file; every other format, pf1bit included, is
        // written at 24 bits.
        EXPECT_EQ(out.Memory()[28], format == pf8bit ? 8 : 24) << int{format};
        out.SetPosition(0);
        TBitmap back;
        back.LoadFromStream(out);
        EXPECT_EQ(back.GetPixelFormat(), format == pf8bit ? pf8bit : pf24bit) << int{format};
        // The comparison is against b after its conversion, so any change that conversion made is
        // expected in the file as well.
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(back.GetPixel(i % 5, i / 5), b.GetPixel(i % 5, i / 5))
                << int{format} << " pixel " << i;
    }
}

TEST(Bmp, DamagedAndOversizedFilesRaise) {
    TBitmap b;
    // Six bytes: a signature with no header after it.
    std::vector<std::uint8_t> junk = {'B', 'M', 1, 2, 3, 4};
    EXPECT_THROW(Load(b, junk), EInvalidGraphic);
    // An empty stream.
    EXPECT_THROW(Load(b, {}), EInvalidGraphic);
    auto truncated = MakeBmp(
        {4, 2, 24, 0, {}, {std::vector<std::uint8_t>(12, 7), std::vector<std::uint8_t>(12, 9)}});
    // 40 bytes ends inside the 40-byte info header, which runs up to byte 54.
    truncated.resize(40);
    EXPECT_THROW(Load(b, truncated), EInvalidGraphic);
    // A header that claims 100000 x 100000 pixels in a tiny file must not allocate 30 GB.
    BmpLayout huge{4, 2,  24,
                   0, {}, {std::vector<std::uint8_t>(12, 7), std::vector<std::uint8_t>(12, 9)}};
    auto bytes = MakeBmp(huge);
    for (int i = 0; i < 4; ++i) {
        // The width is at offset 18 and the height at 22, both little-endian.
        bytes[18 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(100000u >> (8 * i));
        bytes[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(100000u >> (8 * i));
    }
    // Any Exception is accepted; the bitmap was empty before and must stay empty.
    EXPECT_THROW(Load(b, bytes), Exception);
    EXPECT_TRUE(b.GetEmpty());
}
// The depth and the sides are read where each header kind keeps them; a 24-bit picture that
// lists 8 palette colours stays a 24-bit picture whatever the header size.
TEST(Bmp, EveryHeaderSizeGivesTheDeclaredDepth) {
    // Header sizes run from the 12-byte old layout to 124 bytes. Size 16 writes 32-bit sides and
    // stops after the depth, and sizes above 40 are zero-filled.
    for (std::uint32_t header : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        BmpLayout layout{
            4,
            2,
            24,
            0,
            {},
            {{0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255}}};
        layout.headerSize = header;
        // Eight dummy entries, 3 bytes each with the 12-byte header and 4 otherwise, come before
        // the pixels; a 24-bit picture must not pick them up as a palette.
        layout.palette.assign(8, {1, 2, 3});
        TBitmap b;
        Load(b, MakeBmp(layout));
        EXPECT_EQ(b.GetPixelFormat(), pf24bit) << header;
        ASSERT_EQ(b.GetWidth(), 4) << header;
        ASSERT_EQ(b.GetHeight(), 2) << header;
        EXPECT_EQ(b.GetPixel(0, 0), R) << header;
        EXPECT_EQ(b.GetPixel(2, 0), B) << header;
        EXPECT_EQ(b.GetPixel(3, 1), R) << header;
    }
}

// Bytes of a picture's header with sides and depth patched in, and only `keep` bytes of it.
std::vector<std::uint8_t> Claiming(BmpLayout layout, std::uint32_t width, std::uint32_t height,
                                   std::size_t keep) {
    // Rows of 16 bytes of 0x5A cover up to 4 pixels at 32 bits, so the stored data fits the layout
    // before its sides are patched.
    if (layout.rows.empty() && layout.rle.empty())
        layout.rows.assign(static_cast<std::size_t>(layout.height),
                           std::vector<std::uint8_t>(16, 0x5A));
    auto bytes = MakeBmp(layout);
    // The old header keeps 16-bit sides at offsets 18 and 20; the others keep 32-bit sides at 18
    // and 22.
    if (layout.headerSize == 12) {
        bytes[18] = static_cast<std::uint8_t>(width);
        bytes[19] = static_cast<std::uint8_t>(width >> 8);
        bytes[20] = static_cast<std::uint8_t>(height);
        bytes[21] = static_cast<std::uint8_t>(height >> 8);
    } else {
        for (int i = 0; i < 4; ++i) {
            bytes[18 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(width >> (8 * i));
            bytes[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(height >> (8 * i));
        }
    }
    // A keep larger than the file leaves the file whole.
    bytes.resize(std::min(bytes.size(), keep));
    return bytes;
}

struct HostileBmp {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;  // the start of the exception's text
};

class HostileBmps : public ::testing::TestWithParam<HostileBmp> {};

// Each file claims more than it holds. It is refused before any pixel memory is taken: the
// bitmap still holds the picture loaded before, untouched.
TEST_P(HostileBmps, AreRefusedBeforeThePictureIsReplaced) {
    const HostileBmp& c = GetParam();
    TBitmap b;
    // First loads a valid 4x2 picture whose top-row bytes are all 7 and bottom-row bytes all 9;
    // the failed load must leave this picture in place.
    Load(b, MakeBmp({4,
                     2,
                     24,
                     0,
                     {},
                     {std::vector<std::uint8_t>(12, 7), std::vector<std::uint8_t>(12, 9)}}));
    try {
        Load(b, c.bytes);
        ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
        // rfind from position 0 can match only at the start, so this checks that what() begins
        // with the expected text.
        EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    ASSERT_EQ(b.GetWidth(), 4);
    ASSERT_EQ(b.GetHeight(), 2);
    // Byte 7 is in every channel of the top row and byte 9 in every channel of the bottom row.
    EXPECT_EQ(b.GetPixel(0, 0), RGB(7, 7, 7));
    EXPECT_EQ(b.GetPixel(3, 1), RGB(9, 9, 9));
}

const char* const kShort = "Bitmap image is not valid: the file ends before its pixel data does";

// Patches the pixel-data offset, stored at byte 10.
std::vector<std::uint8_t> WithOffset(std::vector<std::uint8_t> bytes, std::uint32_t offset) {
    for (int i = 0; i < 4; ++i)
        bytes[10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
    return bytes;
}

std::vector<std::uint8_t> WithHeaderSize(std::vector<std::uint8_t> bytes, std::uint32_t size) {
    // Only the low byte of the header size at offset 14 is patched; for size 40 the other three
    // bytes are already 0.
    bytes[14] = static_cast<std::uint8_t>(size);
    return bytes;
}

BmpLayout Old24() {
    BmpLayout l{4, 2, 24};
    l.headerSize = 12;
    return l;
}

const std::vector<std::array<std::uint8_t, 3>> kTwo = {{0, 0, 0}, {255, 255, 255}};

// Worked sizes: rgb24_64_with_one_byte keeps 55 bytes, the 54-byte header plus one pixel byte.
// rgb24_one_row_short claims 3 rows of 12 bytes, 36 in all, while the file holds two 16-byte rows,
// 32. palette_cut declares 200 colours but holds 4. The two cap cases claim sides above the limit,
// and the RLE one shows the limit applies to compressed data as well, where the file's length does
// not bound the picture.
INSTANTIATE_TEST_SUITE_P(
    All, HostileBmps,
    ::testing::Values(
        HostileBmp{"rgb32_16384_in_118_bytes", Claiming({4, 2, 32}, 16384, 16384, 118), kShort},
        HostileBmp{"rgb24_64_with_one_byte", Claiming({4, 2, 24}, 64, 64, 55), kShort},
        HostileBmp{"rgb16_cut", Claiming({4, 2, 16}, 64, 64, 200), kShort},
        HostileBmp{"pal1_cut", Claiming({4, 2, 1, 0, kTwo}, 4096, 4096, 200), kShort},
        HostileBmp{"pal8_cut", Claiming({4, 2, 8, 0, kPalette}, 64, 64, 200), kShort},
        HostileBmp{"old_header_rgb24_cut", Claiming(Old24(), 64, 64, 100), kShort},
        HostileBmp{"rgb24_one_row_short", Claiming({4, 2, 24}, 4, 3, 1000), kShort},
        HostileBmp{"offset_past_the_end",
                   WithOffset(MakeBmp({4,
                                       2,
                                       24,
                                       0,
                                       {},
                                       {std::vector<std::uint8_t>(12, 1),
                                        std::vector<std::uint8_t>(12, 2)}}),
                              100000),
                   "Bitmap image is not valid: its pixel data starts past the end of the file"},
        HostileBmp{"palette_cut",
                   Claiming({4, 2, 8, 0, kPalette, {}, false, {}, {}, 40, 200}, 4, 2, 200),
                   "Bitmap image is not valid: the file ends inside its palette"},
        HostileBmp{"header_size_20",
                   WithHeaderSize(MakeBmp({4,
                                           2,
                                           24,
                                           0,
                                           {},
                                           {std::vector<std::uint8_t>(12, 1),
                                            std::vector<std::uint8_t>(12, 2)}}),
                                  20),
                   "Bitmap image is not valid: unknown header size"},
        HostileBmp{"rle_tag_on_24_bits", Claiming({4, 2, 24, 1}, 4, 2, 1000),
                   "Bitmap image is not valid: unsupported compression"},
        HostileBmp{"zero_width", Claiming({4, 2, 24}, 0, 2, 1000),
                   "Bitmap image is not valid: empty picture"},
        HostileBmp{"over_the_cap", Claiming({4, 2, 24}, 100000, 100000, 1000),
                   "Bitmap too large: 100000 x 100000 pixels"},
        HostileBmp{"rle8_over_the_cap",
                   Claiming({4, 2, 8, 1, kPalette, {}, false, {}, {0, 1}}, 20000, 20000, 1000),
                   "Bitmap too large: 20000 x 20000 pixels"}),
    [](const auto& param) { return std::string(param.param.name); });

// Fresh pixel memory filled with a pattern shows any pixel the reader did not define.
class FilledPixelMemory : public ::testing::Test {
  protected:
    // Patterned fresh memory for each test; TearDown restores the default fill.
    void SetUp() override { SetPixelStoreFillForTesting(0xA5); }
    void TearDown() override { SetPixelStoreFillForTesting(-1); }
};

constexpr TColor Z = RGB(9, 8, 7);  // palette entry 0
// No pixel is written with entry 0's colour, so pixels that were left out can be told apart from
// both black and the fill pattern.
const std::vector<std::array<std::uint8_t, 3>> kFirstIsZ = {{9, 8, 7}, {255, 0, 0}, {0, 255, 0}};

// RLE streams may leave pixels out; they take palette entry 0.
TEST_F(FilledPixelMemory, PixelsAnRleStreamLeavesOutTakeTheFirstPaletteEntry) {
    struct Case {
        const char* name;
        int bits;
        std::vector<std::uint8_t> rle;
        std::array<TColor, 12> colours;  // 4x3, top row first
    } cases[] = {
        // Bottom row: two red, end of line; middle row: one green, then the data stops.
        {"rle8_ends_early",
         8,
         {0x02, 0x01, 0x00, 0x00, 0x01, 0x02},
         {Z, Z, Z, Z, G, Z, Z, Z, R, R, Z, Z}},
        // A jump two right and one up from (0,0), then one red and the end of the picture.
        {"rle8_jump",
         8,
         {0x00, 0x02, 0x02, 0x01, 0x01, 0x01, 0x00, 0x01},
         {Z, Z, Z, Z, Z, Z, R, Z, Z, Z, Z, Z}},
        // A run longer than the row is clipped; a literal group of three then fills the next.
        {"rle8_clipped_run",
         8,
         {0x09, 0x02, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x01, 0x00, 0x00, 0x01},
         {Z, Z, Z, Z, R, G, R, Z, G, G, G, G}},
        // RLE4: green-red alternating run of three on the bottom row, then the end.
        {"rle4_ends_early", 4, {0x03, 0x21}, {Z, Z, Z, Z, Z, Z, Z, Z, G, R, G, Z}},
    };
    for (const Case& c : cases) {
        // Compression 1 (RLE8) for 8 bits and 2 (RLE4) for 4 bits; the pixels come only from the
        // raw stream.
        BmpLayout layout{4, 3, c.bits, c.bits == 8 ? 1u : 2u, kFirstIsZ};
        layout.rle = c.rle;
        TBitmap b;
        Load(b, MakeBmp(layout));
        EXPECT_EQ(b.GetPixelFormat(), c.bits == 8 ? pf8bit : pf4bit) << c.name;
        ASSERT_EQ(b.GetWidth(), 4);
        ASSERT_EQ(b.GetHeight(), 3);
        // Expected colours are listed top row first, while the streams start at the bottom row, so
        // the first pixels decoded are the last four entries.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(b.GetPixel(i % 4, i / 4), c.colours[static_cast<std::size_t>(i)])
                << c.name << " pixel " << i;
    }
}

}  // namespace
