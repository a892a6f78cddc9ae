// TZUDPNG as a graphic: defaults, settings, the load path's copies of the decoder's results,
// alpha targets, the outside Image, events, registration and row decoding with a password.
#include <gtest/gtest.h>

#include "ZudPng.h"
#include "support/Decode.h"

namespace {
// Each row is a filter byte 0 followed by pixels (1, 2, 3, 255) and (4, 5, 6, 0).
const TBytes kRgbaRows = {0, 1, 2, 3, 255, 4, 5, 6, 0};  // 2x1 RGBA: opaque, transparent

TBytes Rgba2x1() {
    // gAMA 50000 is the value the tests expect to read back as Gamma 0.5.
    return PngBytes().Ihdr(2, 1, 8, 6).Chunk("gAMA", Be32(50000)).Idat(kRgbaRows).Iend();
}

void LoadInto(TZUDPNG& png, const TBytes& bytes) {
    TMemoryStream s;
    s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // Writing leaves the position at the end, so the stream is rewound before loading.
    s.SetPosition(0);
    png.LoadFromStream(s);
}
}  // namespace

TEST(Zudpng, NewObjectIsEmpty) {
    TZUDPNG png;
    EXPECT_TRUE(png.GetEmpty());
    EXPECT_EQ(png.GetWidth(), 0);
    EXPECT_EQ(png.GetHeight(), 0);
    EXPECT_FALSE(png.GetTransparent());
    TBitmap dest;
    EXPECT_FALSE(png.GetAlphaBitmap(dest));
    EXPECT_EQ(png.GetIDATSize(), 32768);
    EXPECT_EQ(png.GetTransColor(), clNone);
    EXPECT_EQ(png.BGColor, clNone);
    EXPECT_TRUE(png.MacBinaryCheck);
}

TEST(Zudpng, IdatSizeRange) {
    TZUDPNG png;
    png.SetIDATSize(256);
    EXPECT_EQ(png.GetIDATSize(), 256);
    png.SetIDATSize(100000);
    EXPECT_EQ(png.GetIDATSize(), 100000);
    // Values just outside 256 to 100000, plus 0 and -1, each throw and leave the last accepted
    // 100000 in place.
    for (int bad : {255, 100001, 0, -1}) {
        try {
            png.SetIDATSize(bad);
            ADD_FAILURE() << bad;
        } catch (const EZUDPNG& e) {
            EXPECT_STREQ(e.what(), "PNG Param: Err IDAT Size(min:256  max:100000)");
        }
        EXPECT_EQ(png.GetIDATSize(), 100000);
    }
}

TEST(Zudpng, AlphaLoadAndFree) {
    TZUDPNG png;
    LoadInto(png, Rgba2x1());
    EXPECT_TRUE(png.HasAlpha);
    EXPECT_DOUBLE_EQ(png.Gamma, 0.5);
    EXPECT_EQ(png.BitDepth, 24);
    TBitmap alpha;
    ASSERT_TRUE(png.GetAlphaBitmap(alpha));
    EXPECT_EQ(alpha.GetPixelFormat(), pf8bit);
    // The alpha bitmap holds inverted alpha: the opaque pixel stores 0 and the transparent one
    // stores 255.
    EXPECT_EQ(alpha.ScanLine(0)[0], 0);
    EXPECT_EQ(alpha.ScanLine(0)[1], 255);
    EXPECT_EQ(png.Bitmap().GetPixel(0, 0), RGB(1, 2, 3));
    png.FreeAlphaBitmap();
    EXPECT_FALSE(png.GetAlphaBitmap(alpha));
}

TEST(Zudpng, AlphaGoesIntoOutsideMask) {
    TZUDPNG png;
    TBitmap mask;
    // With an outside mask set, alpha goes there and the internal alpha bitmap stays empty.
    png.AlphaMask = &mask;
    LoadInto(png, Rgba2x1());
    EXPECT_TRUE(png.InternalAlphaBitmap().GetEmpty());
    ASSERT_EQ(mask.GetWidth(), 2);
    EXPECT_EQ(mask.ScanLine(0)[1], 255);
}

TEST(Zudpng, FailedLoadKeepsMetadata) {
    TZUDPNG png;
    LoadInto(png, Rgba2x1());
    TBytes bad = Rgba2x1();
    // Zeroing the first signature byte makes the load throw. The test then checks that the
    // previous Gamma and HasAlpha survive.
    bad[0] = 0;
    EXPECT_THROW(LoadInto(png, bad), EZUDPNG);
    EXPECT_DOUBLE_EQ(png.Gamma, 0.5);
    EXPECT_TRUE(png.HasAlpha);
}

TEST(Zudpng, SetTransColor) {
    TZUDPNG empty;
    // On an empty object the color is stored, but transparency is not turned on.
    empty.SetTransColor(0x123456);
    EXPECT_EQ(empty.GetTransColor(), 0x123456);
    EXPECT_FALSE(empty.GetTransparent());
    EXPECT_FALSE(empty.Bitmap().GetTransparent());

    TZUDPNG png;
    LoadInto(png, PngBytes().Ihdr(1, 1, 8, 2).Idat({0, 1, 2, 3}).Iend());
    // Once pixels are loaded, setting the color turns transparency on in both the object and its
    // bitmap.
    png.SetTransColor(0x030201);
    EXPECT_TRUE(png.GetTransparent());
    EXPECT_TRUE(png.Bitmap().GetTransparent());
    EXPECT_EQ(png.Bitmap().GetTransparentColor(), 0x030201);
}

TEST(Zudpng, LoadedTransparencyReachesTheObject) {
    TZUDPNG png;
    int changes = 0;
    png.OnChange = [&](TObject*) { ++changes; };
    LoadInto(png, PngBytes()
                      .Ihdr(1, 1, 8, 2)
                      .Chunk("tRNS", Be16(1) + Be16(2) + Be16(3))
                      .Idat({0, 1, 2, 3})
                      .Iend());
    EXPECT_TRUE(png.GetTransparent());
    EXPECT_EQ(png.GetTransColor(), RGB(1, 2, 3));
    EXPECT_EQ(changes, 1);
    // The same flags again: no change is signalled.
    LoadInto(png, PngBytes()
                      .Ihdr(1, 1, 8, 2)
                      .Chunk("tRNS", Be16(1) + Be16(2) + Be16(3))
                      .Idat({0, 1, 2, 3})
                      .Iend());
    EXPECT_EQ(changes, 1);
}

TEST(Zudpng, OutsideImageTakesOver) {
    TZUDPNG png;
    TBitmap image;
    image.SetSize(5, 4);
    // An outside image supplies the reported width and height.
    png.SetImage(&image);
    EXPECT_EQ(png.GetWidth(), 5);
    EXPECT_EQ(png.GetHeight(), 4);
    EXPECT_FALSE(png.GetEmpty());
    int changes = 0;
    png.OnChange = [&](TObject*) { ++changes; };
    TBitmap src;
    src.SetSize(2, 2);
    // Assign fills the internal bitmap without OnChange, while the reported size still comes from
    // the outside image.
    png.Assign(&src);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(png.Bitmap().GetWidth(), 2);
    EXPECT_EQ(png.GetWidth(), 5);
    // The load goes into the outside image (width 3), leaves the internal bitmap at 2, and signals
    // one change.
    LoadInto(png, PngBytes().Ihdr(3, 1, 8, 0).Idat({0, 1, 2, 3}).Iend());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(image.GetWidth(), 3);
    EXPECT_EQ(png.Bitmap().GetWidth(), 2);
    // Clearing the outside image makes the internal bitmap's size the reported one again.
    png.SetImage(nullptr);
    EXPECT_EQ(png.GetWidth(), 2);
}

TEST(Zudpng, AssignToAndRegistration) {
    TZUDPNG png;
    LoadInto(png, PngBytes().Ihdr(2, 1, 8, 2).Idat({0, 1, 2, 3, 4, 5, 6}).Iend());
    TBitmap copy;
    copy.Assign(&png);
    EXPECT_EQ(copy.GetPixel(1, 0), RGB(4, 5, 6));

    RegisterZudpng();
    auto made = TPicture::CreateForExtension(".png");
    EXPECT_NE(dynamic_cast<TZUDPNG*>(made.get()), nullptr);
    EXPECT_EQ(TPicture::DescriptionOf("PNG"), "PNG Format");
    UnregisterZudpng();
    // After UnregisterZudpng, no picture is made for the extension.
    EXPECT_EQ(TPicture::CreateForExtension("png"), nullptr);

    TMemoryStream out;
    // A save and reload must keep the second pixel's color.
    png.SaveToStream(out);
    TZUDPNG again;
    out.SetPosition(0);
    again.LoadFromStream(out);
    TBitmap back;
    back.Assign(&again);
    EXPECT_EQ(back.GetPixel(1, 0), RGB(4, 5, 6));
}

TEST(Zudpng, ProgressReportsRiseToHundredAndHandlerIsCleared) {
    TZUDPNG png;
    std::vector<int> seen;
    std::vector<TObject*> senders;
    png.OnProgress = [&](TObject* sender, TProgressStage, std::uint8_t p, bool, const TRect&,
                         const std::string&) {
        seen.push_back(p);
        senders.push_back(sender);
    };
    TBytes rows;
    // Forty rows, each filter 0 and one byte y, give the load room for several progress reports.
    for (int y = 0; y < 40; ++y) rows = rows + TBytes{0, static_cast<std::uint8_t>(y)};
    LoadInto(png, PngBytes().Ihdr(1, 40, 8, 0).Idat(rows).Iend());
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Reports come from the internal bitmap, and its handler is removed once loading ends.
    EXPECT_EQ(senders.front(), &png.Bitmap());
    EXPECT_FALSE(png.Bitmap().OnProgress);
}

// Rows written as the encoder writes password-protected rows: each row's pixel bytes encoded
// (here inverted) before filtering, so the decoder must unfilter against the encoded row.
TEST(Zudpng, PasswordRowsThroughOnDecode) {
    // Each byte is inverted, then Up-filtered against the previous inverted row. Row 0's first
    // byte is ~10 = 245 minus 0, so 245. Row 1's first byte is ~40 = 215 minus 245, which is 226
    // modulo 256.
    const std::uint8_t plain[3][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 95}};
    TBytes rows;
    std::uint8_t prevEnc[3] = {0, 0, 0};
    for (const auto& row : plain) {
        rows.push_back(2);  // Up
        for (int i = 0; i < 3; ++i) {
            const auto enc = static_cast<std::uint8_t>(~row[i]);
            rows.push_back(static_cast<std::uint8_t>(enc - prevEnc[i]));
            prevEnc[i] = enc;
        }
    }
    auto file = [&](int flag) {
        return PngBytes()
            .Ihdr(3, 3, 8, 0)
            .Chunk("tpNg", Str("ZUD3") + TBytes{static_cast<std::uint8_t>(flag)} + TBytes(27, 0))
            .Idat(rows)
            .Iend()
            .Bytes();
    };
    struct TRun {
        std::vector<int> Lines;
        std::string Password;
    };
    auto run = [&](int flag, const std::string& owner, bool ask) {
        TRun r;
        auto d = DecodePng(file(flag), false, [&](TZUDPNG& p) {
            p.Password = owner;
            // OnPassword supplies "asked" only when the test requests it.
            if (ask) p.OnPassword = [](TObject*, std::string& pw) { pw = "asked"; };
            p.OnDecode = [&r](TObject*, std::uint8_t* buf, int len, int line,
                              const std::string& pw) {
                r.Lines.push_back(line);
                r.Password = pw;
                // The handler inverts each byte back, restoring the plain values.
                for (int i = 0; i < len; ++i) buf[i] = static_cast<std::uint8_t>(~buf[i]);
            };
        });
        EXPECT_EQ(d.Error, "");
        std::vector<int> px;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) px.push_back(d.Bmp().ScanLine(y)[x]);
        return std::make_pair(r, px);
    };
    const std::vector<int> expected = {10, 20, 30, 40, 50, 60, 70, 80, 95};
    auto [withPw, px1] = run(1, "secret", false);
    EXPECT_EQ(px1, expected);
    EXPECT_EQ(withPw.Lines, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(withPw.Password, "secret");
    // With no owner password, the OnPassword answer is used.
    auto [asked, px2] = run(1, "", true);
    EXPECT_EQ(px2, expected);
    EXPECT_EQ(asked.Password, "asked");
    // With flag 0, OnDecode is never called, so pixels stay inverted: 255 - 10 = 245.
    auto [flag0, px3] = run(0, "secret", false);
    EXPECT_TRUE(flag0.Lines.empty());
    EXPECT_EQ(px3[0], 255 - 10);
    // With flag 1 but no password from either source, OnDecode is skipped and the decode still
    // reports no error.
    auto [noPw, px4] = run(1, "", false);
    EXPECT_TRUE(noPw.Lines.empty());
}
