// Chunk-level behaviour of TZUDPNGWriteStream: exact bytes of the small chunks, which chunks a
// save writes and in what order, and the settings checks.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "Palette.h"
#include "ZudPngWriteStream.h"
#include "support/EncoderOracle.h"
#include "support/NotABitmap.h"

using oracle::TChunk;

namespace {
using TBytes = std::vector<std::uint8_t>;

// Joins the parts in order; the exact-chunk cases build a whole chunk from its length, type, data
// and CRC pieces this way.
TBytes Concat(std::initializer_list<TBytes> parts) {
    TBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Copies the characters only, with no terminating zero, so the tEXt case adds the zero between
// keyword and text as a part of its own.
TBytes Ascii(const std::string& s) {
    return TBytes(s.begin(), s.end());
}

// Pixel (x, y) is RGB(x * 40, y * 50, 200), so the first row starts (0, 0, 200), (40, 0, 200);
// ProgramSaveIsTheMinimalFile reads exactly these bytes back.
std::unique_ptr<TBitmap> Truecolour(int w, int h, TPixelFormat format = pf24bit) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixel(x, y, RGB(x * 40, y * 50, 200));
    return b;
}

// A palette bitmap whose entry i is (i, 255 - i, i / 2): every entry distinct.
std::unique_ptr<TBitmap> Paletted(int w, int h, TPixelFormat format, int entries) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(w, h);
    std::vector<TPaletteEntry> pal;
    for (int i = 0; i < entries; ++i)
        pal.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i / 2), 0});
    // Only the palette is set; no pixel is written here, so tests that need a known index write it
    // through ScanLine themselves.
    b->SetPalette(CreatePalette(pal));
    return b;
}

std::unique_ptr<TBitmap> Mask(int w, int h, std::uint8_t fill = 0) {
    auto m = std::make_unique<TBitmap>();
    m->SetPixelFormat(pf8bit);
    m->SetSize(w, h);
    // Writes the first w bytes of each row, one byte a pixel in this 8-bit format;
    // ZeroMaskGivesOpaqueAlpha and MaskWithGrayAndPaletteOutput rely on every pixel holding fill.
    for (int y = 0; y < h; ++y) std::fill_n(m->ScanLine(y), w, fill);
    return m;
}

// One save's result: the raw file, its chunks in file order and their type names, with lookups by
// type.
struct TSaved {
    TBytes File;
    std::vector<TChunk> Chunks;
    std::vector<std::string> Types;
    const TBytes& Data(const std::string& type) const {
        // Returned by reference when the chunk is missing, so absence reads as empty data; being
        // static, it outlives the call.
        static const TBytes none;
        const TChunk* c = oracle::FindChunk(Chunks, type);
        return c ? c->Data : none;
    }
    bool Has(const std::string& type) const { return oracle::FindChunk(Chunks, type) != nullptr; }
};

// The setup runs on the fresh encoder before SaveToStream, so its settings decide the output; an
// empty setup saves with the encoder as constructed.
TSaved Save(TBitmap& bitmap, const std::function<void(TZUDPNGWriteStream&)>& setup = {}) {
    TZUDPNGWriteStream encoder;
    if (setup) setup(encoder);
    TMemoryStream stream;
    encoder.SaveToStream(bitmap, stream);
    TSaved s;
    s.File = oracle::BytesOf(stream);
    s.Chunks = oracle::SplitChunks(s.File);
    s.Types = oracle::ChunkTypes(s.Chunks);
    // Every test that saves also checks each chunk's CRC; a bad CRC is reported, but the result is
    // still returned.
    for (const auto& c : s.Chunks) EXPECT_TRUE(c.CrcOk) << c.Type;
    return s;
}

// The 12 bytes of a whole chunk as the file holds it, found by type.
TBytes RawChunk(const TBytes& file, const std::string& type) {
    // Starts after the 8-byte PNG signature and hops from chunk to chunk: each has 4 length bytes,
    // 4 type bytes, the data and a 4-byte CRC, hence 12 + len. The first chunk of the type wins;
    // an absent type gives empty bytes, which match no expected chunk.
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        // The length is big-endian: bytes 0, 0, 0, 13 give 13, so IHDR spans 25 bytes in all.
        const std::size_t len = (std::size_t{file[pos]} << 24) |
                                (std::size_t{file[pos + 1]} << 16) |
                                (std::size_t{file[pos + 2]} << 8) | file[pos + 3];
        if (std::string(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                        file.begin() + static_cast<std::ptrdiff_t>(pos + 8)) == type)
            return TBytes(file.begin() + static_cast<std::ptrdiff_t>(pos),
                          file.begin() + static_cast<std::ptrdiff_t>(pos + 12 + len));
        pos += 12 + len;
    }
    return {};
}
}  // namespace

// Whole chunks, length and CRC included, worked out by hand or with an outside CRC.
struct TExactChunk {
    // Becomes the test's name through the instantiation's name generator, so it must be a valid
    // test-name identifier and unique within the suite.
    const char* Name;
    // A factory, so each run gets a bitmap of its own.
    std::function<std::unique_ptr<TBitmap>()> Bitmap;
    // May be empty; Save then leaves the encoder as constructed.
    std::function<void(TZUDPNGWriteStream&)> Setup;
    std::string Type;
    // The whole chunk, compared with the slice RawChunk cuts from the file.
    TBytes Expected;
};

class EncoderExactChunk : public ::testing::TestWithParam<TExactChunk> {};

TEST_P(EncoderExactChunk, WritesTheseBytes) {
    const auto& p = GetParam();
    auto bitmap = p.Bitmap();
    const TSaved s = Save(*bitmap, p.Setup);
    // Compared byte for byte, so a wrong length, type, data or CRC each fails the case.
    EXPECT_EQ(RawChunk(s.File, p.Type), p.Expected);
}

// Worked values: IHDR 2x3 holds width 2, height 3, depth 8, colour type 2 and three zero method
// bytes; green (0, 255, 0) becomes three 16-bit samples 0, 255, 0; tEXt's 11 bytes are a 7-byte
// keyword, a zero and 3 bytes of text; gAMA 0.5 is stored as 50000 = 0xC350; the default tpNg data
// is 4 fixed bytes and 28 zeros, matching its length of 0x20.
INSTANTIATE_TEST_SUITE_P(
    Encoder, EncoderExactChunk,
    ::testing::Values(
        TExactChunk{"IEND",
                    [] { return Truecolour(2, 3); },
                    {},
                    "IEND",
                    {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}},
        TExactChunk{"tpNgDefault",
                    [] { return Truecolour(2, 3); },
                    {},
                    "tpNg",
                    Concat({{0, 0, 0, 0x20, 0x74, 0x70, 0x4E, 0x67, 0x5A, 0x55, 0x44, 0x33},
                            TBytes(28, 0),
                            {0x5D, 0xF6, 0x78, 0xDA}})},
        TExactChunk{"IHDR2x3",
                    [] { return Truecolour(2, 3); },
                    {},
                    "IHDR",
                    {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,    0,    0,    2,   0,
                     0, 0, 3, 8,  2,   0,   0,   0,   0x36, 0x88, 0x49, 0xD6}},
        TExactChunk{
            "tRNSGreen", [] { return Truecolour(2, 3); },
            [](TZUDPNGWriteStream& e) { e.TransColor = RGB(0, 255, 0); }, "tRNS",
            Concat({{0, 0, 0, 6}, Ascii("tRNS"), {0, 0, 0, 0xFF, 0, 0}, {0xD0, 0x3E, 0x33, 0x7C}})},
        TExactChunk{"tEXtAbc", [] { return Truecolour(2, 3); },
                    [](TZUDPNGWriteStream& e) { e.Comment = "abc"; }, "tEXt",
                    Concat({{0, 0, 0, 11},
                            Ascii("tEXtComment"),
                            {0},
                            Ascii("abc"),
                            {0x4E, 0xEF, 0x5B, 0x1E}})},
        TExactChunk{"pHYs72dpi", [] { return Truecolour(2, 3); },
                    [](TZUDPNGWriteStream& e) {
                        // Per inch is turned into the per-metre values the chunk stores: 72 /
                        // 0.0254 = 2834.6, written as 2834 = 0x0B12 with unit byte 1.
                        e.UnitSpecifier = TZUDPNGUnitSpecifier::gpuInch;
                        e.XPixelsPerUnit = e.YPixelsPerUnit = 72;
                    },
                    "pHYs",
                    Concat({{0, 0, 0, 9},
                            Ascii("pHYs"),
                            {0, 0, 0x0B, 0x12, 0, 0, 0x0B, 0x12, 1},
                            {0xD2, 0xDD, 0x7E, 0xFC}})},
        TExactChunk{
            "gAMAHalf", [] { return Truecolour(2, 3); },
            [](TZUDPNGWriteStream& e) { e.Gamma = 0.5; }, "gAMA",
            Concat({{0, 0, 0, 4}, Ascii("gAMA"), {0, 0, 0xC3, 0x50}, {0x00, 0x99, 0xB5, 0x34}})}),
    [](const auto& tp) { return std::string(tp.param.Name); });

// Chunk data and presence: the deciding settings beside the bytes they produce.
struct TChunkCase {
    const char* Name;
    std::function<std::unique_ptr<TBitmap>()> Bitmap;
    std::function<void(TZUDPNGWriteStream&)> Setup;
    std::string Type;
    // When false, the test only checks that the chunk is missing, and Data is not read.
    bool Present;
    TBytes Data;  // checked when present
};

class EncoderChunkData : public ::testing::TestWithParam<TChunkCase> {};

TEST_P(EncoderChunkData, PresenceAndContent) {
    const auto& p = GetParam();
    auto bitmap = p.Bitmap();
    const TSaved s = Save(*bitmap, p.Setup);
    // The ASSERT ends the case when presence differs, so Data is never compared against a missing
    // chunk; the message lists the types that were written.
    ASSERT_EQ(s.Has(p.Type), p.Present) << ::testing::PrintToString(s.Types);
    if (p.Present) {
        EXPECT_EQ(s.Data(p.Type), p.Data);
    }
}

namespace {
// Returns a factory for a 3x2 8-bit picture with all 256 palette entries, entry i being (i, 255 -
// i, i / 2); the palette cases pick colours that equal one entry or sit near it.
std::function<std::unique_ptr<TBitmap>()> Pal8() {
    return [] { return Paletted(3, 2, pf8bit, 256); };
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Encoder, EncoderChunkData,
    ::testing::Values(
        TChunkCase{"pHYsMeter",
                   [] { return Truecolour(2, 2); },
                   [](TZUDPNGWriteStream& e) {
                       // In metres the values pass through unchanged: 3779 = 0x0EC3 and 11811 =
                       // 0x2E23.
                       e.UnitSpecifier = TZUDPNGUnitSpecifier::gpuMeter;
                       e.XPixelsPerUnit = 3779;
                       e.YPixelsPerUnit = 11811;
                   },
                   "pHYs",
                   true,
                   {0, 0, 0x0E, 0xC3, 0, 0, 0x2E, 0x23, 1}},
        TChunkCase{"pHYsAspect",
                   [] { return Truecolour(2, 2); },
                   [](TZUDPNGWriteStream& e) {
                       // With the unit left as constructed, the unit byte is 0 and both numbers go
                       // out as they are, giving only a 2:1 pixel aspect.
                       e.XPixelsPerUnit = 2;
                       e.YPixelsPerUnit = 1;
                   },
                   "pHYs",
                   true,
                   {0, 0, 0, 2, 0, 0, 0, 1, 0}},
        TChunkCase{"pHYsInch96And300",
                   [] { return Truecolour(2, 2); },
                   [](TZUDPNGWriteStream& e) {
                       // 96 / 0.0254 = 3779.5 and 300 / 0.0254 = 11811.02 truncate to the values
                       // of pHYsMeter, so the expected data is the same nine bytes.
                       e.UnitSpecifier = TZUDPNGUnitSpecifier::gpuInch;
                       e.XPixelsPerUnit = 96;
                       e.YPixelsPerUnit = 300;
                   },
                   "pHYs",
                   true,
                   {0, 0, 0x0E, 0xC3, 0, 0, 0x2E, 0x23, 1}},
        TChunkCase{"pHYsNeedsBothValues",
                   [] { return Truecolour(2, 2); },
                   [](TZUDPNGWriteStream& e) {
                       // One zero value drops the whole chunk, even with a unit and the other
                       // value set.
                       e.UnitSpecifier = TZUDPNGUnitSpecifier::gpuInch;
                       e.XPixelsPerUnit = 0;
                       e.YPixelsPerUnit = 72;
                   },
                   "pHYs",
                   false,
                   {}},
        TChunkCase{"gAMAZero", [] { return Truecolour(2, 2); }, {}, "gAMA", false, {}},
        TChunkCase{"gAMATruncates",
                   [] { return Truecolour(2, 2); },
                   [](TZUDPNGWriteStream& e) { e.Gamma = 0.454559; },
                   "gAMA",
                   true,
                   {0, 0, 0xB1, 0x8F}},  // 45455.9 -> 45455
        TChunkCase{"tEXtEmpty", [] { return Truecolour(2, 2); }, {}, "tEXt", false, {}},
        TChunkCase{"sBITTruecolour",
                   [] { return Truecolour(2, 2); },
                   [](TZUDPNGWriteStream& e) { e.SignificantBits = 0x05050605; },
                   "sBIT",
                   true,
                   {5, 6, 5}},
        TChunkCase{"sBITNegativeIsNone",
                   [] { return Truecolour(2, 2); },
                   [](TZUDPNGWriteStream& e) { e.SignificantBits = 0x80050505; },
                   "sBIT",
                   false,
                   {}},
        TChunkCase{"sBITNeverForGray",
                   Pal8(),
                   [](TZUDPNGWriteStream& e) {
                       // A gray save of a palette picture writes no sBIT, whatever the bits are
                       // set to.
                       e.GrayScale = true;
                       e.SignificantBits = 0x05050505;
                   },
                   "sBIT",
                   false,
                   {}},
        TChunkCase{"sBITPalette",
                   Pal8(),
                   [](TZUDPNGWriteStream& e) { e.SignificantBits = 0x00070707; },
                   "sBIT",
                   true,
                   {7, 7, 7}},
        TChunkCase{"bKGDTruecolour",
                   [] { return Truecolour(2, 2); },
                   [](TZUDPNGWriteStream& e) { e.BGColor = RGB(1, 2, 0xFE); },
                   "bKGD",
                   true,
                   {0, 1, 0, 2, 0, 0xFE}},
        TChunkCase{"bKGDPaletteNearest",
                   Pal8(),
                   [](TZUDPNGWriteStream& e) { e.BGColor = RGB(41, 214, 21); },
                   "bKGD",
                   true,
                   {41}},  // entry 41 is (41, 214, 20)
        TChunkCase{"bKGDGrayLevel",
                   Pal8(),
                   [](TZUDPNGWriteStream& e) {
                       // Palette entry 200 is exactly (200, 55, 100); the chunk names gray level
                       // 200 as one two-byte sample.
                       e.GrayScale = true;
                       e.BGColor = RGB(200, 55, 100);
                   },
                   "bKGD",
                   true,
                   {0, 200}},
        // A gray picture needs no palette; without one there is no level to name.
        TChunkCase{"bKGDGrayWithoutPalette",
                   [] {
                       // An 8-bit bitmap on which no palette is ever set.
                       auto b = std::make_unique<TBitmap>();
                       b->SetPixelFormat(pf8bit);
                       b->SetSize(3, 2);
                       return b;
                   },
                   [](TZUDPNGWriteStream& e) {
                       // Gray output with a background colour set, yet no bKGD, since there is no
                       // palette to find a level in.
                       e.GrayScale = true;
                       e.BGColor = RGB(9, 9, 9);
                   },
                   "bKGD",
                   false,
                   {}},
        TChunkCase{"bKGDNone", [] { return Truecolour(2, 2); }, {}, "bKGD", false, {}},
        TChunkCase{"tRNSPaletteEntry",
                   Pal8(),
                   [](TZUDPNGWriteStream& e) { e.TransColor = RGB(3, 252, 1); },
                   "tRNS",
                   true,
                   {255, 255, 255, 0}},
        TChunkCase{"tRNSPaletteIndexForm",
                   Pal8(),
                   [](TZUDPNGWriteStream& e) { e.TransColor = PaletteIndex(2); },
                   "tRNS",
                   true,
                   {255, 255, 0}},
        TChunkCase{"tRNSGrayLevel",
                   [] { return Paletted(3, 2, pf4bit, 16); },
                   [](TZUDPNGWriteStream& e) {
                       // Entry 5 of the 16-entry palette is exactly (5, 250, 2), and tRNS names
                       // level 5 as one two-byte gray sample.
                       e.GrayScale = true;
                       e.TransColor = RGB(5, 250, 2);
                   },
                   "tRNS",
                   true,
                   {0, 5}},
        TChunkCase{"tRNSHighByteCleared",
                   [] { return Truecolour(2, 2); },
                   [](TZUDPNGWriteStream& e) { e.TransColor = 0x02102030; },
                   "tRNS",
                   true,
                   {0, 0x30, 0, 0x20, 0, 0x10}},
        TChunkCase{"tRNSFromTheBitmapsOwnColour",
                   [] {
                       // When the bitmap's own transparent colour is on, tRNS holds it: (9, 8, 7)
                       // gives 0, 9, 0, 8, 0, 7, and the green TransColor set below is not used.
                       auto b = Truecolour(2, 2);
                       b->SetTransparent(true);
                       b->SetTransparentColor(RGB(9, 8, 7));
                       return b;
                   },
                   [](TZUDPNGWriteStream& e) { e.TransColor = RGB(0, 255, 0); },
                   "tRNS",
                   true,
                   {0, 9, 0, 8, 0, 7}},
        TChunkCase{"PLTEInPaletteOrder",
                   [] { return Paletted(3, 2, pf1bit, 2); },
                   {},
                   "PLTE",
                   true,
                   {0, 255, 0, 1, 254, 0}},
        TChunkCase{"PLTEOnlyForPalettePictures",
                   Pal8(),
                   [](TZUDPNGWriteStream& e) { e.GrayScale = true; },
                   "PLTE",
                   false,
                   {}},
        TChunkCase{"PLTENotForTruecolour", [] { return Truecolour(2, 2); }, {}, "PLTE", false, {}}),
    [](const auto& tp) { return std::string(tp.param.Name); });

TEST(Encoder, AMaskAddsAlphaAndDropsTRNS) {
    auto bitmap = Truecolour(3, 2);
    auto mask = Mask(3, 2);
    const TSaved s = Save(*bitmap, [&](TZUDPNGWriteStream& e) {
        e.TransColor = RGB(0, 255, 0);
        // Once a mask adds alpha, the top byte becomes sBIT's alpha entry: 0x04050605 gives 5, 6,
        // 5, 4.
        e.SignificantBits = 0x04050605;
        e.AlphaMask = mask.get();
    });
    // IHDR data byte 9 is the colour type, after 4 width, 4 height and 1 depth byte; 6 is
    // truecolour with alpha, and with it the green TransColor yields no tRNS.
    EXPECT_EQ(s.Data("IHDR")[9], 6);
    EXPECT_FALSE(s.Has("tRNS"));
    EXPECT_EQ(s.Data("sBIT"), (TBytes{5, 6, 5, 4}));
}

TEST(Encoder, ChunkOrderWithEverythingSet) {
    auto bitmap = Paletted(5, 4, pf8bit, 16);
    // Each setting switches on one optional chunk; gplNone and a 256-byte IDAT size keep the image
    // data in IDATs after the nine fixed chunks.
    const TSaved s = Save(*bitmap, [](TZUDPNGWriteStream& e) {
        e.Comment = "c";
        e.Gamma = 1.0;
        e.SignificantBits = 0x00080808;
        e.BGColor = clBlack;
        e.TransColor = clWhite;
        e.XPixelsPerUnit = e.YPixelsPerUnit = 1;
        e.SetIDATSize(256);
        e.CompressLevel = TZUDPNGCompressLevel::gplNone;
    });
    const std::vector<std::string> head = {"IHDR", "tEXt", "tpNg", "gAMA", "sBIT",
                                           "PLTE", "bKGD", "tRNS", "pHYs"};
    // The nine, at least one IDAT and IEND must all be present before the first nine types are
    // compared.
    ASSERT_GT(s.Types.size(), head.size() + 1);
    EXPECT_EQ(std::vector<std::string>(s.Types.begin(), s.Types.begin() + 9), head);
    // Everything between the ninth type and the last must be IDAT, however many there are.
    for (std::size_t i = 9; i + 1 < s.Types.size(); ++i) EXPECT_EQ(s.Types[i], "IDAT") << i;
    EXPECT_EQ(s.Types.back(), "IEND");
}

TEST(Encoder, ProgramSaveIsTheMinimalFile) {
    // A 32-bit bitmap with defaults: colour type 2, three bytes a pixel, nothing optional.
    auto bitmap = Truecolour(4, 3, pf32bit);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) bitmap->ScanLine(y)[4 * x + 3] = 0x77;  // dropped
    const TSaved s = Save(*bitmap);
    EXPECT_EQ(s.Types, (std::vector<std::string>{"IHDR", "tpNg", "IDAT", "IEND"}));
    EXPECT_EQ(s.Data("IHDR"), (TBytes{0, 0, 0, 4, 0, 0, 0, 3, 8, 2, 0, 0, 0}));
    const TBytes raw = oracle::InflateImageData(s.Chunks);
    // Three rows, each a filter byte and four pixels of three bytes: 3 * 13 = 39, so none of the
    // 0x77 fourth bytes are in the data.
    ASSERT_EQ(raw.size(), 3u * (1 + 4 * 3));
    // Filter byte 0, then pixels (0, 0, 200) and (40, 0, 200) as Truecolour made them.
    EXPECT_EQ(TBytes(raw.begin(), raw.begin() + 7), (TBytes{0, 0, 0, 200, 40, 0, 200}));
}

struct TIdatCase {
    // Passed to SetIDATSize, so it must lie in 256..100000, as IDATSizeBounds shows.
    int IdatSize;
    int Width, Height;
};

class EncoderIdatSize : public ::testing::TestWithParam<TIdatCase> {};

TEST_P(EncoderIdatSize, EveryFullChunkHasExactlyIDATSizeBytes) {
    const auto p = GetParam();
    auto bitmap = Truecolour(p.Width, p.Height);
    const TSaved s = Save(*bitmap, [&](TZUDPNGWriteStream& e) {
        e.SetIDATSize(p.IdatSize);
        e.CompressLevel = TZUDPNGCompressLevel::gplNone;  // stored: output as large as input
    });
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (const auto& c : s.Chunks)
        if (c.Type == "IDAT") {
            sizes.push_back(c.Data.size());
            total += c.Data.size();
        }
    const auto size = static_cast<std::size_t>(p.IdatSize);
    // For example, a 1000-byte stream with a size of 256 gives 3 full chunks of 256 and a last one
    // of 232; a total that divides evenly has no short chunk.
    const std::size_t full = total / size, rest = total % size;
    ASSERT_EQ(sizes.size(), full + (rest ? 1 : 0));
    for (std::size_t i = 0; i < full; ++i) EXPECT_EQ(sizes[i], size) << i;
    if (rest) {
        EXPECT_EQ(sizes.back(), rest);
    }
    // Each decompressed row is a filter byte plus 3 bytes a pixel: 300x300 gives 300 * 901 =
    // 270300.
    EXPECT_EQ(oracle::InflateImageData(s.Chunks).size(),
              static_cast<std::size_t>(p.Height) * (1 + 3 * static_cast<std::size_t>(p.Width)));
}

INSTANTIATE_TEST_SUITE_P(Encoder, EncoderIdatSize,
                         ::testing::Values(TIdatCase{256, 14, 23}, TIdatCase{256, 16, 5},
                                           TIdatCase{100000, 300, 300}, TIdatCase{32768, 1, 1},
                                           TIdatCase{4096, 700, 100}));

TEST(Encoder, IDATSplitOfAThousandByteStream) {
    // Stored rows of a flat picture: 2 + 989 + 5 + 4 = 1000 bytes of zlib stream whatever zlib's
    // block split, as one stored block of 989 bytes fits every buffer size here.
    auto bitmap = Truecolour(14, 23);
    const TSaved s = Save(*bitmap, [](TZUDPNGWriteStream& e) {
        e.SetIDATSize(1024);
        e.CompressLevel = TZUDPNGCompressLevel::gplNone;
    });
    std::size_t total = 0;
    for (const auto& c : s.Chunks)
        if (c.Type == "IDAT") total += c.Data.size();
    // Summed over all IDATs; 1000 is below the 1024 size, so no full chunk forms.
    ASSERT_EQ(total, 1000u);
    const TSaved split = Save(*bitmap, [](TZUDPNGWriteStream& e) {
        e.SetIDATSize(256);
        e.CompressLevel = TZUDPNGCompressLevel::gplNone;
    });
    std::vector<std::size_t> sizes;
    for (const auto& c : split.Chunks)
        if (c.Type == "IDAT") sizes.push_back(c.Data.size());
    // With a 256-byte buffer zlib may cut the stored data into smaller blocks (5 bytes each),
    // so only the full chunks are fixed.
    ASSERT_GE(sizes.size(), 4u);
    // At least 1000 bytes in 256-byte chunks needs four or more, since three full ones hold only
    // 768.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 256u);
    EXPECT_GT(sizes.back(), 0u);
}

TEST(Encoder, MaskThatIsThePictureIsIgnored) {
    auto bitmap = Paletted(4, 3, pf8bit, 256);
    const TSaved s = Save(*bitmap, [&](TZUDPNGWriteStream& e) {
        e.GrayScale = true;
        // The picture given as its own mask is not taken as alpha, so the colour type stays 0,
        // plain gray.
        e.AlphaMask = bitmap.get();
    });
    EXPECT_EQ(s.Data("IHDR")[9], 0);
}

TEST(Encoder, IDATSizeBounds) {
    TZUDPNGWriteStream e;
    EXPECT_EQ(e.GetIDATSize(), 32768);
    e.SetIDATSize(256);
    EXPECT_EQ(e.GetIDATSize(), 256);
    e.SetIDATSize(100000);
    EXPECT_EQ(e.GetIDATSize(), 100000);
    // 255 and 100001 lie just outside 256..100000; each refusal throws with this message and keeps
    // the 100000 set last.
    for (int bad : {255, 100001, 0, -1}) {
        try {
            e.SetIDATSize(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const EZUDPNG& x) {
            EXPECT_STREQ(x.what(), "Write PNG Param: Err IDAT Size(min:256  max:100000)");
        }
        EXPECT_EQ(e.GetIDATSize(), 100000);
    }
}

TEST(Encoder, OnEncodeSeesEveryRowOnlyWithAPassword) {
    auto bitmap = Truecolour(3, 3);
    for (const bool withPassword : {false, true}) {
        std::vector<int> lines;
        const TSaved s = Save(*bitmap, [&](TZUDPNGWriteStream& e) {
            // The handler runs only when a password is set; Adam7 makes several short reduced rows
            // to count.
            if (withPassword) e.Password = "pw";
            e.InterlaceType = TZUDPNGInterlaceType::gptAdam7;
            e.OnEncode = [&](TObject* sender, std::uint8_t* buf, int len, int line,
                             const std::string& password) {
                EXPECT_EQ(sender, &e);
                EXPECT_EQ(password, "pw");
                // Passes 0, 3, 4, 5, 6 of a 3x3 picture: 1, 1, 1, 2 and 1 rows of 1, 1, 2, 1
                // and 3 pixels.
                static const int widths[6] = {1, 1, 2, 1, 1, 3};
                // Guards the widths table: a 3x3 Adam7 picture gives six reduced rows in all.
                ASSERT_LT(line, 6);
                EXPECT_EQ(len, 3 * widths[line]) << line;
                // The handler changes the row in place, and these inverted bytes are the ones that
                // get compressed.
                for (int i = 0; i < len; ++i) buf[i] ^= 0xFF;
                lines.push_back(line);
            };
        });
        // tpNg data byte 4 records whether rows went through the handler: 1 only with a password.
        EXPECT_EQ(s.Data("tpNg")[4], withPassword ? 1 : 0);
        if (!withPassword) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        EXPECT_EQ(lines, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        // The changed rows are what was written: pass 0 holds pixel (0, 0) inverted.
        const TBytes raw = oracle::InflateImageData(s.Chunks);
        // Pixel (0, 0) is (0, 0, 200); inverted, it is (0xFF, 0xFF, 0x37), after filter byte 0.
        EXPECT_EQ(TBytes(raw.begin(), raw.begin() + 4), (TBytes{0, 0xFF, 0xFF, 0x37}));
    }
}

TEST(Encoder, PasswordWithoutHandlerLeavesTheFlagClear) {
    auto bitmap = Truecolour(2, 2);
    const TSaved s = Save(*bitmap, [](TZUDPNGWriteStream& e) { e.Password = "pw"; });
    // A password alone leaves the flag clear: with no OnEncode, the rows are written unchanged.
    EXPECT_EQ(s.Data("tpNg")[4], 0);
}

TEST(Encoder, ProgressDuringASave) {
    auto bitmap = Truecolour(3, 10);
    std::vector<int> seen;
    bitmap->OnProgress = [&](TObject* sender, TProgressStage, std::uint8_t p, bool, const TRect&,
                             const std::string&) {
        // The bitmap, not the encoder, is the sender of its own progress.
        EXPECT_EQ(sender, bitmap.get());
        seen.push_back(p);
    };
    // For 10 rows: 29 + 70 * 2 / 10 = 43, 29 + 70 * 6 / 10 = 71 and 29 + 70 = 99, between the 0 at
    // the start and the 100 at the end.
    Save(*bitmap);
    // Rows 2, 6, 10 of 10 in a phase from 29 spanning 70.
    EXPECT_EQ(seen, (std::vector<int>{0, 29, 43, 71, 99, 100}));
}

TEST(Encoder, RefusesAGraphicThatIsNotABitmap) {
    TNotABitmap other(1, 1);
    TZUDPNGWriteStream e;
    TMemoryStream stream;
    EXPECT_THROW(e.SaveToStream(other, stream), EInvalidGraphic);
    // The refusal comes before any byte is written, so the stream stays empty.
    EXPECT_EQ(stream.GetSize(), 0);
}

namespace {
// Accepts the first `budget` bytes, then refuses every write.
class TFailingStream : public TMemoryStream {
  public:
    // The budget is the total number of bytes the stream will hold.
    explicit TFailingStream(std::int64_t budget) : FBudget(budget) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        // A write that would push the size past the budget stores nothing and reports 0 bytes, so
        // no write is ever partly stored.
        if (GetSize() + count > FBudget) return 0;
        return TMemoryStream::Write(buffer, count);
    }

  private:
    std::int64_t FBudget;
};
}  // namespace

TEST(Encoder, FailingStreamRaisesAtEveryStage) {
    // Big enough that the image spills past the write buffer in several places.
    auto bitmap = Truecolour(700, 200);
    // Budgets run from 0, which fails on the very first write, up to 200000, which the stored
    // image data of 200 rows of 1 + 2100 bytes overruns.
    for (const std::int64_t budget : {0, 100, 65536, 200000}) {
        TFailingStream stream(budget);
        TZUDPNGWriteStream e;
        e.CompressLevel = TZUDPNGCompressLevel::gplNone;
        e.SetIDATSize(100000);
        EXPECT_THROW(e.SaveToStream(*bitmap, stream), EWriteError) << budget;
        // Failing writes store nothing, so the stream never grows past the budget.
        EXPECT_LE(stream.GetSize(), budget);
    }
}

struct TMaskCase {
    const char* Name;
    // Receives the picture, so a case could build its mask from it; the cases here ignore it.
    std::function<std::unique_ptr<TBitmap>(TBitmap& picture)> Mask;
};

class EncoderIgnoredMask : public ::testing::TestWithParam<TMaskCase> {};

TEST_P(EncoderIgnoredMask, WritesNoAlpha) {
    auto bitmap = Truecolour(4, 3);
    auto mask = GetParam().Mask(*bitmap);
    const TSaved s = Save(*bitmap, [&](TZUDPNGWriteStream& e) { e.AlphaMask = mask.get(); });
    // Colour type 2: the mask was refused, and the picture is saved as plain truecolour.
    EXPECT_EQ(s.Data("IHDR")[9], 2);
    const auto decoded = oracle::DecodeWithLibpng(s.File);
    ASSERT_TRUE(decoded.Ok) << decoded.Message;
    EXPECT_EQ(decoded.Rgba, oracle::ExpectedRgba(*bitmap, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Encoder, EncoderIgnoredMask,
    ::testing::Values(TMaskCase{"Wider", [](TBitmap&) { return Mask(5, 3); }},
                      TMaskCase{"Shorter", [](TBitmap&) { return Mask(4, 2); }},
                      TMaskCase{"Empty", [](TBitmap&) { return std::make_unique<TBitmap>(); }},
                      TMaskCase{"NotEightBit",
                                [](TBitmap&) {
                                    // The right size, but no longer 8-bit, so it is refused like
                                    // the others.
                                    auto m = Mask(4, 3);
                                    m->SetPixelFormat(pf24bit);
                                    return m;
                                }},
                      TMaskCase{"None", [](TBitmap&) { return nullptr; }}),
    [](const auto& tp) { return std::string(tp.param.Name); });

TEST(Encoder, NonBitmapMaskIsIgnored) {
    auto bitmap = Truecolour(2, 2);
    TNotABitmap other(2, 2);
    const TSaved s = Save(*bitmap, [&](TZUDPNGWriteStream& e) { e.AlphaMask = &other; });
    // A graphic that is not a bitmap is not used as a mask either, so the colour type stays 2.
    EXPECT_EQ(s.Data("IHDR")[9], 2);
}

TEST(Encoder, MaskWithGrayAndPaletteOutput) {
    auto bitmap = Paletted(3, 2, pf8bit, 256);
    // Index 7 in the first pixel gives a known first data byte in both saves.
    bitmap->ScanLine(0)[0] = 7;
    auto mask = Mask(3, 2, 0x10);
    for (const bool gray : {false, true}) {
        const TSaved s = Save(*bitmap, [&](TZUDPNGWriteStream& e) {
            e.GrayScale = gray;
            e.AlphaMask = mask.get();
            e.TransColor = RGB(0, 255, 0);
        });
        // Palette output keeps colour type 3 and still writes tRNS; gray output becomes type 4,
        // gray with alpha, and drops tRNS.
        EXPECT_EQ(s.Data("IHDR")[9], gray ? 4 : 3);
        EXPECT_EQ(s.Has("tRNS"), !gray);
        const TBytes raw = oracle::InflateImageData(s.Chunks);
        // One byte a pixel for the palette, gray then 255 - mask for gray with alpha.
        ASSERT_EQ(raw.size(), gray ? 2u * 7 : 2u * 4);
        EXPECT_EQ(raw[1], 7);
        if (gray) {
            // The first pixel's alpha: 255 - 0x10 = 0xEF.
            EXPECT_EQ(raw[2], 0xEF);
        }
    }
}

TEST(Encoder, ZeroMaskGivesOpaqueAlpha) {
    auto bitmap = Truecolour(5, 4);
    auto mask = Mask(5, 4, 0);
    const TSaved s = Save(*bitmap, [&](TZUDPNGWriteStream& e) { e.AlphaMask = mask.get(); });
    const auto decoded = oracle::DecodeWithLibpng(s.File);
    ASSERT_TRUE(decoded.Ok) << decoded.Message;
    // Mask value 0 becomes alpha 255, so every fourth decoded byte is fully opaque.
    for (std::size_t i = 3; i < decoded.Rgba.size(); i += 4) ASSERT_EQ(decoded.Rgba[i], 255) << i;
}

TEST(Encoder, FifteenAndSixteenBitAreReadAsTruecolour) {
    for (const TPixelFormat format : {pf15bit, pf16bit}) {
        auto bitmap = Truecolour(7, 5, format);
        // The first row is copied before the save, to show afterwards that the save does not
        // convert the bitmap in place.
        const TBytes before(bitmap->ScanLine(0), bitmap->ScanLine(0) + bitmap->RowSize());
        const TSaved s = Save(*bitmap);
        // Both formats go out as colour type 2, and the decode matches the colours the bitmap
        // reports.
        EXPECT_EQ(s.Data("IHDR")[9], 2);
        EXPECT_EQ(bitmap->GetPixelFormat(), format);
        EXPECT_EQ(TBytes(bitmap->ScanLine(0), bitmap->ScanLine(0) + bitmap->RowSize()), before);
        const auto decoded = oracle::DecodeWithLibpng(s.File);
        ASSERT_TRUE(decoded.Ok) << decoded.Message;
        EXPECT_EQ(decoded.Rgba, oracle::ExpectedRgba(*bitmap, nullptr));
    }
}
