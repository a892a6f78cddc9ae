// Every source form x filter x interlace x compression level: the file passes pngcheck, libpng
// reads it back to the bitmap's colours and alpha, and its rows carry the filters asked for.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <tuple>

#include "Palette.h"
#include "ZudPng.h"
#include "ZudPngWriteStream.h"
#include "support/EncoderOracle.h"

namespace {
using TBytes = std::vector<std::uint8_t>;

// Owns the picture and its optional 8-bit mask; Mask stays null when the case has no mask.
struct TSample {
    std::unique_ptr<TBitmap> Bitmap;
    std::unique_ptr<TBitmap> Mask;
};

// Format, Gray and WithMask describe the input, while ColorType and BitDepth are what the written
// file must declare, e.g. Palette8MaskIgnored passes a mask yet must still come out as colour type
// 3 with no alpha.
struct TSourceCase {
    const char* Name;
    TPixelFormat Format;
    bool Gray;  // gray palette and the GrayScale setting
    bool WithMask;
    int ColorType, BitDepth;
};

// Rows of three kinds, so the adaptive filter meets noise, flat runs and gradients; the
// padding at the end of each row is filled too and must not reach the file.
void FillRows(TBitmap& b, std::mt19937& rng) {
    // The row kind follows y % 3: noise, an alternating 0x5A/0x5B pattern, or a gradient i * 5 + y
    // that wraps modulo 256.
    for (int y = 0; y < b.GetHeight(); ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int i = 0; i < b.RowSize(); ++i) {
            switch (y % 3) {
                case 0:
                    row[i] = static_cast<std::uint8_t>(rng());
                    break;
                case 1:
                    row[i] = static_cast<std::uint8_t>(0x5A + (i % 2));
                    break;
                default:
                    row[i] = static_cast<std::uint8_t>(i * 5 + y);
                    break;
            }
        }
    }
}

TSample MakePicture(const TSourceCase& c, int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    TSample p;
    p.Bitmap = std::make_unique<TBitmap>();
    p.Bitmap->SetPixelFormat(c.Format);
    p.Bitmap->SetSize(w, h);
    // Only the 1-, 4- and 8-bit formats get a palette; the gray one takes its entry count from
    // CreateGrayScalePalette, the other gets 2, 16 or 256 random colours with a zero fourth byte.
    if (c.Format == pf1bit || c.Format == pf4bit || c.Format == pf8bit) {
        const int bits = c.Format == pf1bit ? 1 : c.Format == pf4bit ? 4 : 8;
        if (c.Gray) {
            TRGBQuad table[256];
            const int n = CreateGrayScalePalette(table, bits);
            p.Bitmap->SetPalette(CreatePaletteHandle(table, n));
        } else {
            std::vector<TPaletteEntry> pal(std::size_t{1} << bits);
            for (auto& e : pal)
                e = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                     static_cast<std::uint8_t>(rng()), 0};
            p.Bitmap->SetPalette(CreatePalette(pal));
        }
    }
    // The same generator feeds the palette and the pixels, so one seed fixes the whole picture.
    FillRows(*p.Bitmap, rng);
    if (c.WithMask) {
        p.Mask = std::make_unique<TBitmap>();
        p.Mask->SetPixelFormat(pf8bit);
        p.Mask->SetSize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A quarter of the mask bytes are 0, a quarter 255 and half random, so
                // transparent, opaque and partial alpha all occur; the mask holds one byte per
                // pixel, indexed by x.
                const unsigned r = rng() % 4;
                p.Mask->ScanLine(y)[x] = r == 0   ? 0
                                         : r == 1 ? 255
                                                  : static_cast<std::uint8_t>(rng());
            }
    }
    return p;
}

// Index 10 (Rgb24) is used by AdamPassesOfTinyPictures; the 15- and 16-bit sources must widen to
// 8-bit truecolour, and a mask only yields alpha for gray and truecolour sources.
const TSourceCase kSources[] = {
    {"Palette1", pf1bit, false, false, 3, 1}, {"Palette4", pf4bit, false, false, 3, 4},
    {"Palette8", pf8bit, false, false, 3, 8}, {"Palette8MaskIgnored", pf8bit, false, true, 3, 8},
    {"Gray1", pf1bit, true, false, 0, 1},     {"Gray4", pf4bit, true, false, 0, 4},
    {"Gray8", pf8bit, true, false, 0, 8},     {"Gray8Mask", pf8bit, true, true, 4, 8},
    {"Rgb15", pf15bit, false, false, 2, 8},   {"Rgb16", pf16bit, false, false, 2, 8},
    {"Rgb24", pf24bit, false, false, 2, 8},   {"Rgb24Mask", pf24bit, false, true, 6, 8},
    {"Rgb32", pf32bit, false, false, 2, 8},   {"Rgb32Mask", pf32bit, false, true, 6, 8},
};

// Bytes per filtered row of each pass, independent of the encoder's tables.
std::vector<std::size_t> RowSizes(int w, int h, int pixelBits, bool adam7) {
    struct TPass {
        int xs, dx, ys, dy;
    };
    // Each entry is x start, x step, y start, y step of one Adam7 pass.
    static const TPass adam[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                  {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
    const TPass plain[1] = {{0, 1, 0, 1}};
    std::vector<std::size_t> sizes;
    for (const TPass& p : adam7 ? std::span<const TPass>(adam) : std::span<const TPass>(plain)) {
        int pw = 0, ph = 0;
        // Counts the pass's columns; a start at or past the width leaves pw at 0.
        for (int x = p.xs; x < w; x += p.dx) ++pw;
        for (int y = p.ys; y < h; y += p.dy) ++ph;
        // A pass with no columns contributes no rows at all, not even filter bytes; with width 1,
        // passes 1, 3 and 5 (x starts 4, 2, 1) are skipped this way.
        if (pw == 0) continue;
        for (int i = 0; i < ph; ++i)
            sizes.push_back(
                1 + (static_cast<std::size_t>(pw) * static_cast<std::size_t>(pixelBits) + 7) / 8);
    }
    return sizes;
}

int PixelBitsOf(int colorType, int depth) {
    // Channel counts by PNG colour type; types 1 and 5 are not colour types and get 0, so type 6
    // at depth 8 gives 32 bits.
    const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    return channels[colorType] * depth;
}

// What every encoded picture must satisfy; returns the file for further checks.
void CheckFile(const TBytes& file, const TSample& pic, const TSourceCase& c,
               TZUDPNGFilterType filter, bool adam7, int idatSize, bool* pngcheckMissing) {
    const int w = pic.Bitmap->GetWidth(), h = pic.Bitmap->GetHeight();
    // libpng must decode without error and without any warning text.
    const auto decoded = oracle::DecodeWithLibpng(file);
    ASSERT_TRUE(decoded.Ok) << decoded.Message;
    EXPECT_EQ(decoded.Message, "");
    EXPECT_EQ(decoded.Width, w);
    EXPECT_EQ(decoded.Height, h);
    EXPECT_EQ(decoded.ColorType, c.ColorType);
    EXPECT_EQ(decoded.BitDepth, c.BitDepth);
    EXPECT_EQ(decoded.Interlace, adam7 ? 1 : 0);
    // Alpha is expected only for colour types 4 and 6, which leaves the palette case's mask out of
    // the comparison.
    const TBitmap* mask = c.ColorType >= 4 ? pic.Mask.get() : nullptr;
    EXPECT_EQ(decoded.Rgba, oracle::ExpectedRgba(*pic.Bitmap, mask));

    const auto chunks = oracle::SplitChunks(file);
    std::vector<std::size_t> idats;
    for (const auto& ch : chunks)
        if (ch.Type == "IDAT") idats.push_back(ch.Data.size());
    ASSERT_FALSE(idats.empty());
    // Every IDAT but the last must be exactly idatSize bytes; only the last may be shorter.
    for (std::size_t i = 0; i + 1 < idats.size(); ++i)
        EXPECT_EQ(idats[i], static_cast<std::size_t>(idatSize)) << "IDAT " << i;

    const TBytes raw = oracle::InflateImageData(chunks);
    const auto sizes = RowSizes(w, h, PixelBitsOf(c.ColorType, c.BitDepth), adam7);
    std::size_t total = 0;
    for (auto s : sizes) total += s;
    // The inflated length must equal the summed row sizes, which proves the row padding filled by
    // FillRows was not written.
    ASSERT_EQ(raw.size(), total);
    std::size_t pos = 0;
    // Steps through the rows by their sizes and reads only each row's leading filter type byte.
    for (const std::size_t s : sizes) {
        const int type = raw[pos];
        switch (filter) {
            case TZUDPNGFilterType::gpfJust:
                ASSERT_LE(type, 4);
                if (c.BitDepth == 4) {
                    ASSERT_EQ(type, 0) << "4-bit rows are not filtered";
                }
                break;
            case TZUDPNGFilterType::gpfNone:
                ASSERT_EQ(type, 0);
                break;
            default:
                // A fixed filter's ordinal minus one is its PNG type, so gpfSub (ordinal 2) must
                // give type 1.
                ASSERT_EQ(type, static_cast<int>(filter) - 1);
                break;
        }
        pos += s;
    }

    // Our own reader gives back the same colours, alpha and form.
    TZUDPNG png;
    TMemoryStream in;
    // The file is copied into a memory stream and rewound before loading, since LoadFromStream
    // reads from the current position.
    in.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    in.SetPosition(0);
    png.LoadFromStream(in);
    EXPECT_EQ(png.GetWidth(), w);
    EXPECT_EQ(png.GetHeight(), h);
    EXPECT_EQ(png.InterlaceType,
              adam7 ? TZUDPNGInterlaceType::gptAdam7 : TZUDPNGInterlaceType::gptNone);
    EXPECT_EQ(png.GrayScale, c.ColorType == 0 || c.ColorType == 4);
    EXPECT_EQ(png.HasAlpha, mask != nullptr);
    TBitmap alpha;
    const bool gotAlpha = png.GetAlphaBitmap(alpha);
    EXPECT_EQ(gotAlpha, mask != nullptr);
    // Our reader's bitmap and alpha must convert to the very RGBA bytes libpng produced.
    EXPECT_EQ(oracle::ExpectedRgba(png.Bitmap(), gotAlpha ? &alpha : nullptr), decoded.Rgba);

    const auto check = oracle::RunPngCheck(file);
    // pngcheck runs last, so every other check has already been made; when it is absent the caller
    // is told through the flag instead of failing.
    if (!check.Available) {
        *pngcheckMissing = true;
        return;
    }
    EXPECT_TRUE(check.Ok) << check.Output;
}

// All writer options are set before SaveToStream; a null mask means no alpha is requested.
TBytes Encode(TSample& pic, const TSourceCase& c, TZUDPNGFilterType filter, bool adam7,
              TZUDPNGCompressLevel level, int idatSize) {
    TZUDPNGWriteStream e;
    e.FilterType = filter;
    e.InterlaceType = adam7 ? TZUDPNGInterlaceType::gptAdam7 : TZUDPNGInterlaceType::gptNone;
    e.CompressLevel = level;
    e.GrayScale = c.Gray;
    e.AlphaMask = pic.Mask.get();
    e.SetIDATSize(idatSize);
    TMemoryStream stream;
    e.SaveToStream(*pic.Bitmap, stream);
    return oracle::BytesOf(stream);
}
}  // namespace

using TMatrixParam = std::tuple<TSourceCase, TZUDPNGFilterType, bool, TZUDPNGCompressLevel>;

namespace {
std::string MatrixName(const ::testing::TestParamInfo<TMatrixParam>& info) {
    // Both arrays are indexed by enum ordinals, so their order must follow the enum declarations.
    static const char* const filterNames[] = {"Just", "None", "Sub", "Up", "Avg", "Paeth"};
    static const char* const levelNames[] = {"Stored", "Default", "Speed", "Best"};
    return std::string(std::get<0>(info.param).Name) + "_" +
           filterNames[static_cast<int>(std::get<1>(info.param))] + "_" +
           (std::get<2>(info.param) ? "Adam7" : "Plain") + "_" +
           levelNames[static_cast<int>(std::get<3>(info.param))];
}
}  // namespace

class EncoderMatrix : public ::testing::TestWithParam<TMatrixParam> {};

TEST_P(EncoderMatrix, LibpngAndPngcheckAccept) {
    const auto& [source, filter, adam7, level] = GetParam();
    // An odd 13x11 size gives Adam7 passes with partial bytes; the seed changes with the filter.
    TSample pic = MakePicture(source, 13, 11, 1000u + static_cast<unsigned>(filter));
    // Small chunks where the stream is long or dense, zlib's usual size elsewhere.
    const int idatSize =
        (level == TZUDPNGCompressLevel::gplNone || level == TZUDPNGCompressLevel::gplBest) ? 256
                                                                                           : 32768;
    const TBytes file = Encode(pic, source, filter, adam7, level, idatSize);

    // The zlib header's level field: 0 for levels 0-1, 2 for the default 6, 3 for 7-9.
    const auto chunks = oracle::SplitChunks(file);
    const auto* idat = oracle::FindChunk(chunks, "IDAT");
    ASSERT_NE(idat, nullptr);
    ASSERT_GE(idat->Data.size(), 2u);
    // The second zlib header byte's top two bits hold the level field; the first IDAT holds the
    // header, so two bytes are required.
    const int levelField = idat->Data[1] >> 6;
    // Indexed by level ordinal: gplNone 0, gplDefault 2, gplSpeed 0, gplBest 3.
    const int expectedField[4] = {0, 2, 0, 3};
    EXPECT_EQ(levelField, expectedField[static_cast<int>(level)]);

    bool pngcheckMissing = false;
    CheckFile(file, pic, source, filter, adam7, idatSize, &pngcheckMissing);
    if (pngcheckMissing) GTEST_SKIP() << "pngcheck is not installed; its verdict was not taken";
}

// The full product: 14 sources, 6 filters, 2 interlace modes and 4 levels make 672 cases.
INSTANTIATE_TEST_SUITE_P(
    Encoder, EncoderMatrix,
    ::testing::Combine(::testing::ValuesIn(kSources),
                       ::testing::Values(TZUDPNGFilterType::gpfJust, TZUDPNGFilterType::gpfNone,
                                         TZUDPNGFilterType::gpfSub, TZUDPNGFilterType::gpfUp,
                                         TZUDPNGFilterType::gpfAvg, TZUDPNGFilterType::gpfPaeth),
                       ::testing::Bool(),
                       ::testing::Values(TZUDPNGCompressLevel::gplNone,
                                         TZUDPNGCompressLevel::gplDefault,
                                         TZUDPNGCompressLevel::gplSpeed,
                                         TZUDPNGCompressLevel::gplBest)),
    MatrixName);

// Sizes where Adam7 passes go empty or hold partial bytes, and one-pixel edges.
struct TSizeCase {
    int W, H;
};

class EncoderSizes : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(EncoderSizes, AllSourcesBothInterlaces) {
    const auto [w, h] = GetParam();
    bool pngcheckMissing = false;
    // One flag collects pngcheck's absence across all 28 encodings, and the skip comes only after
    // all of them ran.
    for (const TSourceCase& source : kSources)
        for (const bool adam7 : {false, true}) {
            SCOPED_TRACE(std::string(source.Name) + (adam7 ? " Adam7" : " plain"));
            // The seed is derived from the size, so each size gets its own pixels.
            TSample pic = MakePicture(source, w, h, static_cast<unsigned>(w * 100 + h));
            const TBytes file = Encode(pic, source, TZUDPNGFilterType::gpfJust, adam7,
                                       TZUDPNGCompressLevel::gplDefault, 32768);
            CheckFile(file, pic, source, TZUDPNGFilterType::gpfJust, adam7, 32768,
                      &pngcheckMissing);
        }
    if (pngcheckMissing) GTEST_SKIP() << "pngcheck is not installed; its verdict was not taken";
}

INSTANTIATE_TEST_SUITE_P(Encoder, EncoderSizes,
                         ::testing::Values(TSizeCase{1, 1}, TSizeCase{3, 3}, TSizeCase{1, 9},
                                           TSizeCase{9, 1}, TSizeCase{2, 2}, TSizeCase{5, 5},
                                           TSizeCase{8, 8}, TSizeCase{17, 4}, TSizeCase{33, 19}),
                         [](const auto& tp) {
                             return std::to_string(tp.param.W) + "x" + std::to_string(tp.param.H);
                         });

TEST(Encoder, AdamPassesOfTinyPictures) {
    // 1x1: one row in the first pass. 3x3: passes 0, 3, 4, 5, 6 with 1, 1, 1, 2, 1 rows.
    for (const auto& [w, h, rows] : {std::tuple{1, 1, 1}, std::tuple{3, 3, 6}}) {
        // Rgb24 with filter None at 3 bytes per pixel, so each row is 1 + 3 * width bytes.
        TSample pic = MakePicture(kSources[10], w, h, 5);
        const TBytes file = Encode(pic, kSources[10], TZUDPNGFilterType::gpfNone, true,
                                   TZUDPNGCompressLevel::gplDefault, 32768);
        const TBytes raw = oracle::InflateImageData(oracle::SplitChunks(file));
        // For 3x3, pass 0 gives 1 + 3 = 4, pass 3 gives 4, pass 4 has 2 pixels for 7, pass 5 has 2
        // rows of 4, pass 6 has 3 pixels for 10; passes 1 and 2 start past the picture and add
        // nothing, 33 in all.
        const std::size_t expected = w == 1 ? 4u : 4u + 4u + 7u + 2 * 4u + 10u;
        EXPECT_EQ(raw.size(), expected) << w << "x" << h << " " << rows << " rows";
    }
}
