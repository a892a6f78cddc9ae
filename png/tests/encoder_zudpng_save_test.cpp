// The save half of TZUDPNG: what it hands the encoder, what a save writes for the program's
// own pictures, and what survives a save and a load.
#include <gtest/gtest.h>

#include <filesystem>

#include "Palette.h"
#include "ZudPng.h"
#include "support/EncoderOracle.h"
#include "support/NotABitmap.h"
#include "support/Oracle.h"

namespace {
using TBytes = std::vector<std::uint8_t>;

// Builds a bitmap of the given format whose colours come from the pixel coordinates, so a changed
// pixel or row order shows up in the decoded RGBA.
std::unique_ptr<TBitmap> Picture(int w, int h, TPixelFormat format = pf24bit) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixel(x, y, RGB(x * 30 + 5, y * 40 + 7, (x ^ y) * 20));
    return b;
}

// Saves into a new memory stream and returns its whole contents.
TBytes SaveBytes(TZUDPNG& png) {
    TMemoryStream out;
    png.SaveToStream(out);
    return oracle::BytesOf(out);
}

// Writing leaves the position at the end, so it is reset to 0 before the load reads the file.
std::unique_ptr<TZUDPNG> Load(const TBytes& file) {
    auto png = std::make_unique<TZUDPNG>();
    TMemoryStream in;
    in.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    in.SetPosition(0);
    png->LoadFromStream(in);
    return png;
}

// Chunk types in file order, used to check which chunks a save writes and in what sequence.
std::vector<std::string> Types(const TBytes& file) {
    return oracle::ChunkTypes(oracle::SplitChunks(file));
}

// Returns an empty vector when no chunk of the type is found, so a missing chunk compares unequal
// to any expected data.
TBytes ChunkData(const TBytes& file, const std::string& type) {
    const auto chunks = oracle::SplitChunks(file);
    const auto* c = oracle::FindChunk(chunks, type);
    return c ? c->Data : TBytes{};
}
}  // namespace

// A pf32bit bitmap is written as 8-bit RGB with no alpha; the IHDR data is width and height as
// big-endian 32-bit values, then depth 8, colour type 2 and zero compression, filter and
// interlace.
TEST(EncoderZudpng, ProgramSaveOfA32BitResult) {
    // The window's save: a 32-bit bitmap assigned to a fresh object, defaults unchanged.
    auto bitmap = Picture(5, 4, pf32bit);
    TZUDPNG png;
    png.Assign(bitmap.get());
    const TBytes file = SaveBytes(png);
    EXPECT_EQ(Types(file), (std::vector<std::string>{"IHDR", "tpNg", "IDAT", "IEND"}));
    EXPECT_EQ(ChunkData(file, "IHDR"), (TBytes{0, 0, 0, 5, 0, 0, 0, 4, 8, 2, 0, 0, 0}));
    // Byte 4 of tpNg is 0 here; the password test expects 1 once rows are encoded.
    EXPECT_EQ(ChunkData(file, "tpNg")[4], 0);
    const auto decoded = oracle::DecodeWithLibpng(file);
    ASSERT_TRUE(decoded.Ok) << decoded.Message;
    EXPECT_EQ(decoded.Rgba, oracle::ExpectedRgba(*bitmap, nullptr));
    const auto check = oracle::RunPngCheck(file);
    // The external checker is optional; its verdict is asserted only when it could be run.
    if (check.Available) {
        EXPECT_TRUE(check.Ok) << check.Output;
    }
}

// 15- and 16-bit bitmaps are saved as 8-bit RGB with an sBIT chunk of 5,5,5 or 5,6,5, while the
// bitmap's format and row bytes and the object's SignificantBits stay as they were; the load then
// sets SignificantBits from sBIT.
TEST(EncoderZudpng, FifteenAndSixteenBitGetSBitAndStayUnchanged) {
    struct TCase {
        TPixelFormat Format;
        TBytes Sbit;
    };
    for (const auto& c : {TCase{pf15bit, {5, 5, 5}}, TCase{pf16bit, {5, 6, 5}}}) {
        auto bitmap = Picture(6, 3, c.Format);
        TZUDPNG png;
        png.Assign(bitmap.get());
        // Row 1 is copied before the save so that any in-place conversion of the bitmap would
        // show.
        const TBytes rowBefore(png.Bitmap().ScanLine(1),
                               png.Bitmap().ScanLine(1) + png.Bitmap().RowSize());
        const TBytes file = SaveBytes(png);
        // Byte 9 of the IHDR data is the colour type; 2 is RGB.
        EXPECT_EQ(ChunkData(file, "IHDR")[9], 2);
        EXPECT_EQ(ChunkData(file, "sBIT"), c.Sbit);
        EXPECT_EQ(png.Bitmap().GetPixelFormat(), c.Format);
        EXPECT_EQ(
            TBytes(png.Bitmap().ScanLine(1), png.Bitmap().ScanLine(1) + png.Bitmap().RowSize()),
            rowBefore);
        EXPECT_EQ(png.SignificantBits[0], 0) << "the object's own setting is not changed";
        const auto back = Load(file);
        EXPECT_EQ(oracle::ExpectedRgba(back->Bitmap(), nullptr),
                  oracle::ExpectedRgba(*bitmap, nullptr));
        EXPECT_EQ(TBytes(back->SignificantBits, back->SignificantBits + 3), c.Sbit);
    }
}

// Every optional setting gets a non-default value so each maps to its own chunk; the expected
// order puts tEXt and tpNg before gAMA, sBIT, bKGD, tRNS and pHYs, all ahead of IDAT.
TEST(EncoderZudpng, MetadataSurvivesSaveAndLoad) {
    auto bitmap = Picture(7, 5);
    TZUDPNG png;
    png.Assign(bitmap.get());
    png.Comment = "Vitrane test";
    png.Gamma = 0.45455;
    png.BGColor = RGB(10, 20, 30);
    png.SetTransColor(RGB(35, 47, 20));
    png.UnitSpecifier = TZUDPNGUnitSpecifier::gpuMeter;
    png.XPixelsPerUnit = 3780;
    png.YPixelsPerUnit = 2000;
    png.SignificantBits[0] = 7;
    png.SignificantBits[1] = 8;
    png.SignificantBits[2] = 6;
    png.InterlaceType = TZUDPNGInterlaceType::gptAdam7;
    png.FilterType = TZUDPNGFilterType::gpfJust;
    const TBytes file = SaveBytes(png);
    EXPECT_EQ(Types(file), (std::vector<std::string>{"IHDR", "tEXt", "tpNg", "gAMA", "sBIT", "bKGD",
                                                     "tRNS", "pHYs", "IDAT", "IEND"}));
    const auto back = Load(file);
    // A load gathers text chunks as keyword, CR LF, text, CR LF.
    EXPECT_EQ(back->Comment, "Comment\r\nVitrane test\r\n");
    EXPECT_DOUBLE_EQ(back->Gamma, 0.45455);
    EXPECT_EQ(back->BGColor, RGB(10, 20, 30));
    EXPECT_EQ(back->GetTransColor(), RGB(35, 47, 20));
    EXPECT_EQ(back->UnitSpecifier, TZUDPNGUnitSpecifier::gpuMeter);
    EXPECT_EQ(back->XPixelsPerUnit, 3780);
    EXPECT_EQ(back->YPixelsPerUnit, 2000);
    EXPECT_EQ(TBytes(back->SignificantBits, back->SignificantBits + 3), (TBytes{7, 8, 6}));
    EXPECT_EQ(back->InterlaceType, TZUDPNGInterlaceType::gptAdam7);
    EXPECT_FALSE(back->GrayScale);
    EXPECT_EQ(oracle::ExpectedRgba(back->Bitmap(), nullptr),
              oracle::ExpectedRgba(*bitmap, nullptr));

    // Loaded and saved again (filter and level are the object's), the same metadata is written;
    // the comment is the gathered text.
    const TBytes again = SaveBytes(*back);
    const std::string text = "Comment\r\nVitrane test\r\n";
    // The re-saved tEXt is the keyword Comment, a zero separator and then the whole gathered text,
    // CR LFs included, not the text first assigned.
    TBytes expectedText = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    expectedText.insert(expectedText.end(), text.begin(), text.end());
    EXPECT_EQ(ChunkData(again, "tEXt"), expectedText);
    for (const char* type : {"gAMA", "sBIT", "bKGD", "tRNS", "pHYs"})
        EXPECT_EQ(ChunkData(again, type), ChunkData(file, type)) << type;
    // Equal IHDR data means the Adam7 interlace and the colour type survive the load.
    EXPECT_EQ(ChunkData(again, "IHDR"), ChunkData(file, "IHDR"));
}

// An 8-bit gray-palette bitmap with GrayScale, HasAlpha and an external mask saves as colour type
// 4, gray with alpha; after a load the object keeps its own alpha bitmap, which a second save uses
// in place of the mask.
TEST(EncoderZudpng, GrayPaletteWithAlphaSurvivesSaveAndLoad) {
    auto gray = std::make_unique<TBitmap>();
    gray->SetPixelFormat(pf8bit);
    gray->SetSize(9, 6);
    TRGBQuad ramp[256];
    gray->SetPalette(CreatePaletteHandle(ramp, CreateGrayScalePalette(ramp, 8)));
    TBitmap mask;
    mask.SetPixelFormat(pf8bit);
    mask.SetSize(9, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            // x * 25 + y stays within 0 to 205 for this 9 by 6 image, so no index wraps.
            gray->ScanLine(y)[x] = static_cast<std::uint8_t>(x * 25 + y);
            // Every third diagonal is fully opaque and the rest take x * 10, so pixel (0,0) gets
            // 255 and (1,0) gets 10, giving both solid and partial alpha.
            mask.ScanLine(y)[x] = static_cast<std::uint8_t>((x + y) % 3 == 0 ? 255 : x * 10);
        }
    TZUDPNG png;
    png.Assign(gray.get());
    png.GrayScale = true;
    png.HasAlpha = true;
    png.AlphaMask = &mask;
    const TBytes file = SaveBytes(png);
    EXPECT_EQ(ChunkData(file, "IHDR")[9], 4);
    const auto back = Load(file);
    EXPECT_TRUE(back->GrayScale);
    EXPECT_TRUE(back->HasAlpha);
    TBitmap alpha;
    ASSERT_TRUE(back->GetAlphaBitmap(alpha));
    // Compared as RGBA, so palette indices and alpha are checked through their effect on the
    // pixels.
    EXPECT_EQ(oracle::ExpectedRgba(back->Bitmap(), &alpha), oracle::ExpectedRgba(*gray, &mask));

    // The loaded object's own alpha bitmap is what a second save writes.
    const TBytes again = SaveBytes(*back);
    EXPECT_EQ(ChunkData(again, "IHDR")[9], 4);
    // Equal decoded pixels show the loaded alpha bitmap carries the same alpha as the mask did.
    EXPECT_EQ(oracle::DecodeWithLibpng(again).Rgba, oracle::DecodeWithLibpng(file).Rgba);
    // Without it, no alpha is written.
    back->FreeAlphaBitmap();
    // HasAlpha is still set, yet with neither mask nor alpha bitmap the file drops to colour type
    // 0, plain gray.
    EXPECT_EQ(ChunkData(SaveBytes(*back), "IHDR")[9], 0);
}

// Alpha is written only when HasAlpha is set and a mask or alpha bitmap exists: colour type 2 with
// the mask alone, 6 with both, 2 again with HasAlpha alone.
TEST(EncoderZudpng, MaskIsUsedOnlyWithHasAlpha) {
    auto bitmap = Picture(4, 4);
    TBitmap mask;
    mask.SetPixelFormat(pf8bit);
    mask.SetSize(4, 4);
    TZUDPNG png;
    png.Assign(bitmap.get());
    png.AlphaMask = &mask;
    EXPECT_EQ(ChunkData(SaveBytes(png), "IHDR")[9], 2);
    png.HasAlpha = true;
    EXPECT_EQ(ChunkData(SaveBytes(png), "IHDR")[9], 6);
    png.AlphaMask = nullptr;  // and no internal alpha bitmap either
    EXPECT_EQ(ChunkData(SaveBytes(png), "IHDR")[9], 2);
}

// A colour set before Assign is kept through Assign; for an RGB file tRNS holds red, green and
// blue as big-endian 16-bit values, so RGB(0, 255, 0) becomes 0,0, 0,255, 0,0.
TEST(EncoderZudpng, TransColorSetBeforeThePicture) {
    TZUDPNG png;
    png.SetTransColor(RGB(0, 255, 0));
    auto bitmap = Picture(3, 3);
    png.Assign(bitmap.get());
    EXPECT_EQ(ChunkData(SaveBytes(png), "tRNS"), (TBytes{0, 0, 0, 0xFF, 0, 0}));
    // A bitmap transparent with its own colour wins.
    auto own = Picture(3, 3);
    // A bitmap marked transparent with its own colour overrides the object's colour, giving 0,1,
    // 0,2, 0,3.
    own->SetTransparent(true);
    own->SetTransparentColor(RGB(1, 2, 3));
    png.Assign(own.get());
    EXPECT_EQ(ChunkData(SaveBytes(png), "tRNS"), (TBytes{0, 1, 0, 2, 0, 3}));
}

// After SetImage the 6 by 1 outside bitmap is saved, not the 2 by 2 one assigned earlier.
TEST(EncoderZudpng, OutsideImageIsWhatIsSaved) {
    auto inner = Picture(2, 2);
    auto outside = Picture(6, 1);
    TZUDPNG png;
    png.Assign(inner.get());
    png.SetImage(outside.get());
    const TBytes file = SaveBytes(png);
    EXPECT_EQ(ChunkData(file, "IHDR"), (TBytes{0, 0, 0, 6, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    EXPECT_EQ(oracle::DecodeWithLibpng(file).Rgba, oracle::ExpectedRgba(*outside, nullptr));
}

// The bitmap check applies to the displayed graphic too: a non-bitmap raises EInvalidGraphic and
// nothing reaches the stream.
TEST(EncoderZudpng, DisplayedGraphicThatIsNotABitmapIsRefused) {
    TNotABitmap other(1, 1);
    TZUDPNG png;
    png.SetImage(&other);
    TMemoryStream out;
    try {
        png.SaveToStream(out);
        ADD_FAILURE() << "saved";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "SaveToStream: Not Used GraphicClass");
    }
    EXPECT_EQ(out.GetSize(), 0);
}

// The save hands progress to the saved bitmap's OnProgress, so each report names that bitmap as
// sender, and the handler is removed again when the save ends, also when it ends with an
// exception.
TEST(EncoderZudpng, ProgressNamesTheSavedBitmapAndIsClearedAfterwards) {
    auto bitmap = Picture(3, 8);
    TZUDPNG png;
    png.Assign(bitmap.get());
    std::vector<int> seen;
    std::vector<TObject*> senders;
    png.OnProgress = [&](TObject* sender, TProgressStage, std::uint8_t p, bool, const TRect&,
                         const std::string&) {
        seen.push_back(p);
        senders.push_back(sender);
    };
    SaveBytes(png);
    // Rows 2 and 6 of 8 in a phase from 29 spanning 70, then the end.
    EXPECT_EQ(seen, (std::vector<int>{0, 29, 46, 81, 100}));
    for (TObject* s : senders) EXPECT_EQ(s, &png.Bitmap());
    EXPECT_FALSE(png.Bitmap().OnProgress);

    // Also when the save fails.
    struct TRefusing : TMemoryStream {
        // Every write reports 0 bytes, so the first flush fails with EWriteError.
        std::int64_t Write(const void*, std::int64_t) override { return 0; }
    } refusing;
    EXPECT_THROW(png.SaveToStream(refusing), EWriteError);
    EXPECT_FALSE(png.Bitmap().OnProgress);
}

// With a Password set, OnEncode changes each row the save stores and OnDecode each row the load
// reads; for plain and Adam7 files the stored pixels differ from the picture and the load gets
// them back exactly.
TEST(EncoderZudpng, PasswordRowsRoundTrip) {
    auto bitmap = Picture(11, 7);
    // A row code and its inverse: add and subtract a value of the row number.
    auto code = [](int sign) {
        return [sign](TObject*, std::uint8_t* buf, int len, int line, const std::string& pw) {
            for (int i = 0; i < len; ++i)
                buf[i] = static_cast<std::uint8_t>(
                    buf[i] + sign * (line * 13 + static_cast<int>(pw.size())));
        };
    };
    for (const bool adam7 : {false, true}) {
        TZUDPNG png;
        png.Assign(bitmap.get());
        png.Password = "secret";
        png.OnEncode = code(+1);
        png.FilterType = TZUDPNGFilterType::gpfPaeth;
        png.InterlaceType = adam7 ? TZUDPNGInterlaceType::gptAdam7 : TZUDPNGInterlaceType::gptNone;
        const TBytes file = SaveBytes(png);
        // Byte 4 of tpNg is 1 when rows are coded, against 0 in a plain save.
        EXPECT_EQ(ChunkData(file, "tpNg")[4], 1);
        EXPECT_NE(oracle::DecodeWithLibpng(file).Rgba, oracle::ExpectedRgba(*bitmap, nullptr));

        TZUDPNG back;
        back.Password = "secret";
        back.OnDecode = code(-1);
        TMemoryStream in;
        in.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
        in.SetPosition(0);
        back.LoadFromStream(in);
        EXPECT_EQ(oracle::ExpectedRgba(back.Bitmap(), nullptr),
                  oracle::ExpectedRgba(*bitmap, nullptr))
            << (adam7 ? "Adam7" : "plain");
    }
}

TEST(EncoderZudpng, SaveToFileWritesTheWholeFileOrNothing) {
    // The directory is emptied first so it holds only this test's file when its entries are
    // counted.
    const auto dir = std::filesystem::temp_directory_path() / "vitrane-encoder-save";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "out.png").string();
    auto bitmap = Picture(8, 8);
    TZUDPNG png;
    png.Assign(bitmap.get());
    png.SaveToFile(path);
    const std::vector<std::uint8_t> written = ReadFileBytes(path);
    // SaveToFile writes exactly what SaveToStream produces.
    EXPECT_EQ(written, SaveBytes(png));

    // A save that fails midway leaves the earlier file as it was and no temporary behind.
    struct TFailingEncode {};
    png.Password = "x";
    png.OnEncode = [](TObject*, std::uint8_t*, int, int line, const std::string&) {
        // Throwing while row 3 is coded stops the save after part of the file was produced.
        if (line == 3) throw TFailingEncode{};
    };
    EXPECT_THROW(png.SaveToFile(path), TFailingEncode);
    EXPECT_EQ(ReadFileBytes(path), written);
    // A single entry means the failed save left no other file in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    std::filesystem::remove_all(dir);
}

// SetIDATSize caps each IDAT chunk at 256 bytes, so every chunk but the last is full;
// CompressLevel and FilterType show up in the zlib header and the row filter bytes.
TEST(EncoderZudpng, SettingsReachTheEncoder) {
    auto bitmap = Picture(40, 30);
    TZUDPNG png;
    png.Assign(bitmap.get());
    png.SetIDATSize(256);
    png.CompressLevel = TZUDPNGCompressLevel::gplBest;
    png.FilterType = TZUDPNGFilterType::gpfUp;
    const TBytes file = SaveBytes(png);
    const auto chunks = oracle::SplitChunks(file);
    std::vector<std::size_t> idats;
    for (const auto& c : chunks)
        if (c.Type == "IDAT") idats.push_back(c.Data.size());
    ASSERT_GE(idats.size(), 2u);
    for (std::size_t i = 0; i + 1 < idats.size(); ++i) EXPECT_EQ(idats[i], 256u);
    EXPECT_EQ(oracle::FindChunk(chunks, "IDAT")->Data[1] >> 6, 3);  // zlib header: level 9
    const TBytes raw = oracle::InflateImageData(chunks);
    // Each inflated row is a filter byte plus 3 * 40 = 120 sample bytes, 121 in all, so row 1's
    // filter byte sits at 121; 2 is Up.
    for (std::size_t row = 0; row < 30; ++row) EXPECT_EQ(raw[row * (1 + 3 * 40)], 2) << row;
}
