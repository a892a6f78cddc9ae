// Chunk-level behaviour of the decoder on hand-built files: one table of cases, each with its
// exact outcome (a literal message, or the fields and pixels decoded), run through both the
// in-place memory path and the buffered stream path.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "support/Decode.h"
#include "support/Oracle.h"

namespace {
// Error texts shared by many cases; the test compares them to the decoded Error with EXPECT_EQ, so
// each must match the decoder's message character for character.
const char* const kNotPng = "PNG LoadStream: Not PNG Format";
const char* const kReadError = "Read Image (PNG): Read Error";
const char* const kSize = "Read Header(PNG): Error Image Size";

// A 2x2 truecolour picture, filter None.
const TBytes kRgbRows = {0, 10, 20, 30, 40, 50, 60, 0, 70, 80, 90, 100, 110, 120};

// Starts a file with a 2x2, 8-bit, colour type 2 header and nothing after it, so each case can put
// its own chunks between the header and IDAT before appending IDAT and IEND.
PngBytes Rgb2x2() {
    PngBytes p;
    p.Ihdr(2, 2, 8, 2);
    return p;
}

// Checks the decode of kRgbRows, where each row is a filter byte 0 and then two RGB triples, so
// pixel (1,0) comes from bytes 40, 50, 60. The error and size are asserted first so pixel reads
// never run on a failed or empty bitmap.
void ExpectRgb2x2(const TDecoded& d) {
    ASSERT_EQ(d.Error, "");
    ASSERT_EQ(d.Bmp().GetWidth(), 2);
    ASSERT_EQ(d.Bmp().GetHeight(), 2);
    EXPECT_EQ(d.Bmp().GetPixelFormat(), pf24bit);
    EXPECT_EQ(d.Bmp().GetPixel(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(d.Bmp().GetPixel(1, 0), RGB(40, 50, 60));
    EXPECT_EQ(d.Bmp().GetPixel(0, 1), RGB(70, 80, 90));
    EXPECT_EQ(d.Bmp().GetPixel(1, 1), RGB(100, 110, 120));
}

// Splits at size/2, so an odd length gives the second half the extra byte: 7 bytes split into 3
// and 4. Cases use it to spread one zlib stream over two IDAT chunks.
TBytes Half(const TBytes& b, bool first) {
    const auto mid = b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2);
    return first ? TBytes(b.begin(), mid) : TBytes(mid, b.end());
}

// Compresses raw with a preset dictionary set before any input, so the zlib header carries the
// dictionary flag. The PresetDictionary case expects the decoder to report a read error for such
// data.
TBytes WithDictionary(const TBytes& raw) {
    z_stream z{};
    deflateInit(&z, 6);
    // sizeof counts the literal's terminating zero, so the dictionary ends with a zero byte.
    const std::uint8_t dict[] = "some preset dictionary";
    deflateSetDictionary(&z, dict, sizeof dict);
    // Leaves 256 bytes plus twice the input so a single deflate call with Z_FINISH has room for
    // the whole stream; out is then cut to total_out.
    TBytes out(256 + raw.size() * 2);
    z.next_in = const_cast<std::uint8_t*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Pixels as libpng decodes the same bytes.
void ExpectLikeLibpng(const TDecoded& d, const TBytes& bytes) {
    ASSERT_EQ(d.Error, "");
    // libpng decodes the same bytes into RGBA, four bytes per pixel, and the loop compares that
    // with our bitmap converted the same way.
    const TRgbaImage oracle = LibpngDecode(bytes);
    ASSERT_EQ(oracle.Error, "");
    // The alpha bitmap goes to FromZudpng only when the decoder reports an alpha channel;
    // otherwise no alpha is supplied.
    const TRgbaImage ours = FromZudpng(*d.Png, d.Png->HasAlpha ? &d.Alpha() : nullptr);
    ASSERT_EQ(ours.Width, oracle.Width);
    ASSERT_EQ(ours.Height, oracle.Height);
    for (std::size_t i = 0; i < ours.Pixels.size(); ++i) {
        // Without an alpha channel, every fourth byte (the alpha slot) is skipped, so only colour
        // is compared.
        if (!d.Png->HasAlpha && i % 4 == 3) continue;
        ASSERT_EQ(ours.Pixels[i], oracle.Pixels[i]) << "byte " << i;
    }
}

// One row of the fixture table: a file builder, the expected error text, and optional extra checks
// and decoder settings.
struct TCase {
    const char* Name;
    // Called afresh on every run, so the memory and buffered runs get identical bytes.
    std::function<TBytes()> Build;
    const char* Message;  // the exact EZUDPNG text, or nullptr when the load succeeds
    // Runs after the error comparison with the decode and the file bytes; an empty function skips
    // it.
    std::function<void(const TDecoded&, const TBytes&)> Check;
    // Handed to DecodePng to change decoder settings; nullptr keeps the defaults.
    std::function<void(TZUDPNG&)> Setup = nullptr;
};

// Built once when the suite is instantiated. Each Name becomes part of a gtest test name, so it
// must be unique and use only letters, digits and underscores.
std::vector<TCase> Cases() {
    std::vector<TCase> c;
    auto rgb = [](const TDecoded& d, const TBytes&) { ExpectRgb2x2(d); };
    // Used where the decoder must end with no image, mostly when the error comes at or before the
    // header.
    auto empty = [](const TDecoded& d, const TBytes&) { EXPECT_TRUE(d.Png->GetEmpty()); };

    // Signature and header.
    c.push_back({"Plain", [] { return Rgb2x2().Idat(kRgbRows).Iend().Bytes(); }, nullptr, rgb});
    // Changing only b[3], the fourth signature byte, is enough to make the file fail as Not PNG.
    c.push_back({"BadSignature",
                 [] {
                     TBytes b = Rgb2x2().Idat(kRgbRows).Iend();
                     b[3] = 'g';
                     return b;
                 },
                 kNotPng, empty});
    c.push_back({"SignatureOnlyPartly",
                 [] {
                     // Five bytes of a valid signature and then end of file: the expected outcome
                     // is the Not PNG message, not a read error.
                     return TBytes{137, 80, 78, 71, 13};
                 },
                 kNotPng, empty});
    // A second IHDR right after the first is rejected before any image data is read.
    c.push_back({"TwoIhdr", [] { return Rgb2x2().Ihdr(2, 2, 8, 2).Idat(kRgbRows).Iend().Bytes(); },
                 "Read Header(PNG): appear two IHDR", empty});
    // Colour types 1, 5 and 7 all give the same message, and the file can end after IHDR because
    // the header check fails first.
    for (int ct : {1, 5, 7})
        c.push_back({ct == 1   ? "ColorType1"
                     : ct == 5 ? "ColorType5"
                               : "ColorType7",
                     [ct] { return PngBytes().Ihdr(2, 2, 8, ct).Bytes(); },
                     "Read Header(PNG): Error ColorType", empty});
    // Colour type 10 decodes exactly like type 2 here, with the same pixels.
    c.push_back({"ColorType10IsTruecolour",
                 [] { return PngBytes().Ihdr(2, 2, 8, 10).Idat(kRgbRows).Iend().Bytes(); }, nullptr,
                 rgb});
    // The grayscale depth message is spelled "Bitdepth", while the truecolour and palette cases
    // below expect "BitDepth"; the comparison is exact, so each case keeps its own spelling.
    c.push_back({"GrayDepth3", [] { return PngBytes().Ihdr(2, 2, 3, 0).Bytes(); },
                 "Read Header(PNG): Error Bitdepth", empty});
    // Gray with alpha at depth 4 gets the alpha message, but at depth 3 the depth message; the two
    // cases pin which check reports first.
    c.push_back({"GrayAlphaDepth4", [] { return PngBytes().Ihdr(2, 2, 4, 4).Bytes(); },
                 "Read Header(PNG): not Use AlphaChannel", empty});
    c.push_back({"GrayAlphaDepth3", [] { return PngBytes().Ihdr(2, 2, 3, 4).Bytes(); },
                 "Read Header(PNG): Error Bitdepth", empty});
    c.push_back({"TruecolourDepth4", [] { return PngBytes().Ihdr(2, 2, 4, 2).Bytes(); },
                 "Read Header(PNG): Error BitDepth", empty});
    c.push_back({"PaletteDepth16", [] { return PngBytes().Ihdr(2, 2, 16, 3).Bytes(); },
                 "Read Header(PNG): Error BitDepth", empty});
    // Ihdr takes width, height, depth and colour type, then interlace, compression and filter;
    // compression method 2 is rejected, while 1 below still decodes.
    c.push_back({"Compression2", [] { return PngBytes().Ihdr(2, 2, 8, 2, 0, 2).Bytes(); },
                 "Read Header(PNG): not support Compression", empty});
    c.push_back({"Compression1Accepted",
                 [] { return PngBytes().Ihdr(2, 2, 8, 2, 0, 1).Idat(kRgbRows).Iend().Bytes(); },
                 nullptr, rgb});
    // Filter method 2 is rejected, while 1 below still decodes normally.
    c.push_back({"Filter2", [] { return PngBytes().Ihdr(2, 2, 8, 2, 0, 0, 2).Bytes(); },
                 "Read Header(PNG): not supprt Filter", empty});
    c.push_back({"Filter1Accepted",
                 [] { return PngBytes().Ihdr(2, 2, 8, 2, 0, 0, 1).Idat(kRgbRows).Iend().Bytes(); },
                 nullptr, rgb});
    // Interlace 2 is rejected; 1 (Adam7) is decoded by the interlaced cases at the end.
    c.push_back({"Interlace2", [] { return PngBytes().Ihdr(2, 2, 8, 2, 2).Bytes(); },
                 "Read Header(PNG): not interlace type", empty});
    // The trailing "tail" makes sure bytes remain after the bad header, so an EndPos of 26 shows
    // the decoder stopped right after the colour-type byte and read neither the remaining header
    // fields nor the CRC.
    c.push_back({"HeaderErrorLeavesStreamBehindLastByteRead",
                 [] { return PngBytes().Ihdr(2, 2, 8, 1).Raw(Str("tail")).Bytes(); },
                 "Read Header(PNG): Error ColorType",
                 // signature 8, length and type 8, width and height 8, depth and colour type 2
                 [](const TDecoded& d, const TBytes&) { EXPECT_EQ(d.EndPos, 26); }});

    // Image data in chunks.
    c.push_back({"IdatInOneByteChunks",
                 [] { return Rgb2x2().IdatRaw(Zlib(kRgbRows), 1).Iend().Bytes(); }, nullptr, rgb});
    // A zero-length IDAT between the two halves of the zlib stream must not break the join of the
    // halves.
    c.push_back({"ZeroLengthIdatBetweenDataChunks",
                 [] {
                     const TBytes z = Zlib(kRgbRows);
                     return Rgb2x2()
                         .IdatRaw(Half(z, true))
                         .Chunk("IDAT", {})
                         .IdatRaw(Half(z, false))
                         .Iend()
                         .Bytes();
                 },
                 nullptr, rgb});
    // A leading empty IDAT must not end the image data before the real chunk.
    c.push_back({"ZeroLengthIdatFirst",
                 [] { return Rgb2x2().Chunk("IDAT", {}).Idat(kRgbRows).Iend().Bytes(); }, nullptr,
                 rgb});
    c.push_back({"TrailingIdatSkippedOnce",
                 [] {
                     // The rows end inside the first chunk; the second holds the stream's checksum.
                     const TBytes z = Zlib(kRgbRows);
                     // The last four bytes of a zlib stream are its Adler-32 checksum, so the
                     // second IDAT holds only that and no row data.
                     return Rgb2x2()
                         .IdatRaw(TBytes(z.begin(), z.end() - 4))
                         .IdatRaw(TBytes(z.end() - 4, z.end()))
                         .Chunk("tEXt", Str(std::string("After\0idat", 10)))
                         .Iend()
                         .Raw(Str("tail"))
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes& b) {
                     ExpectRgb2x2(d);
                     // Text is stored as keyword, CR LF, text, CR LF, which shows the tEXt after
                     // the image data was still read.
                     EXPECT_EQ(d.Png->Comment, "After\r\nidat\r\n");
                     // The four bytes of "tail" are left unread: the stream ends right after IEND.
                     EXPECT_EQ(d.EndPos, static_cast<std::int64_t>(b.size()) - 4);
                 }});
    c.push_back(
        {"FilterType5",
         [] {
             // The second row's filter byte is 5, outside PNG's filter types 0 to 4; no pixel
             // check is attached.
             return Rgb2x2().Idat({0, 1, 2, 3, 4, 5, 6, 5, 1, 2, 3, 4, 5, 6}).Iend().Bytes();
         },
         kReadError, nullptr});
    // 128 zero bytes before the signature are accepted with default settings and the picture
    // decodes.
    c.push_back({"MacBinaryHeader",
                 [] { return TBytes(128, 0) + Rgb2x2().Idat(kRgbRows).Iend().Bytes(); }, nullptr,
                 rgb});
    // The only case with a Setup: the same bytes fail as Not PNG once MacBinaryCheck is false.
    c.push_back({"MacBinaryCheckOff",
                 [] { return TBytes(128, 0) + Rgb2x2().Idat(kRgbRows).Iend().Bytes(); }, kNotPng,
                 nullptr, [](TZUDPNG& p) { p.MacBinaryCheck = false; }});
    c.push_back({"FollowedByOtherData",
                 [] { return Rgb2x2().Idat(kRgbRows).Iend().Raw(TBytes(100000, 7)).Bytes(); },
                 nullptr,
                 [](const TDecoded& d, const TBytes& b) {
                     ExpectRgb2x2(d);
                     // The 100000 bytes of 7s after IEND are left unread, so EndPos lands exactly
                     // at the end of the PNG.
                     EXPECT_EQ(d.EndPos, static_cast<std::int64_t>(b.size()) - 100000);
                 }});
    c.push_back({"WrongChecksumsIgnored",
                 [] {
                     // The IHDR payload is width 2, height 2, depth 8, colour type 2 and three
                     // zero method bytes; with wrong CRCs on both chunks the picture still
                     // decodes, so checksums are not enforced.
                     return PngBytes()
                         .BadCrc("IHDR", Be32(2) + Be32(2) + TBytes{8, 2, 0, 0, 0})
                         .BadCrc("IDAT", Zlib(kRgbRows))
                         .Iend()
                         .Bytes();
                 },
                 nullptr, rgb});
    // A file with no image data loads without error and leaves the decoder empty.
    c.push_back({"NoIdat", [] { return Rgb2x2().Iend().Bytes(); }, nullptr, empty});
    c.push_back(
        {"EndsBeforeIendKeepsRowsButNoTransparency",
         [] {
             // The tRNS colour (10,20,30) equals pixel (0,0), yet with no IEND the rows stay but
             // neither the bitmap nor the decoder reports transparency.
             return Rgb2x2().Chunk("tRNS", Be16(10) + Be16(20) + Be16(30)).Idat(kRgbRows).Bytes();
         },
         nullptr,
         [](const TDecoded& d, const TBytes&) {
             ExpectRgb2x2(d);
             EXPECT_FALSE(d.Bmp().GetTransparent());
             EXPECT_FALSE(d.Png->GetTransparent());
         }});

    // Unsafe sizes.
    c.push_back({"TextClaiming2GiB",
                 [] {
                     // A length of 0x7FFFFFFF is far beyond the three bytes present; the load
                     // reports no error but keeps no image and no comment, so nothing after that
                     // chunk is used.
                     return Rgb2x2()
                         .ChunkDeclared("tEXt", 0x7FFFFFFF, Str("k\0v"))
                         .Idat(kRgbRows)
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     EXPECT_TRUE(d.Png->GetEmpty());
                     EXPECT_EQ(d.Png->Comment, "");
                 }});
    c.push_back({"TextLengthAbove2Pow31",
                 [] {
                     // A length above 2^31 on a text chunk also ends the load quietly with an
                     // empty image.
                     return Rgb2x2()
                         .ChunkDeclared("tEXt", 0xFFFFFFF0u, Str("k\0v"))
                         .Idat(kRgbRows)
                         .Iend()
                         .Bytes();
                 },
                 nullptr, empty});
    // The same oversized length on IDAT is reported as a read error instead.
    c.push_back(
        {"IdatLengthAbove2Pow31",
         [] { return Rgb2x2().ChunkDeclared("IDAT", 0x80000000u, Zlib(kRgbRows)).Iend().Bytes(); },
         kReadError, empty});
    c.push_back({"SecondIdatLengthAbove2Pow31",
                 [] {
                     // Only the second IDAT claims 0xFFFFFFFF, after a valid first half has
                     // already been fed to the decompressor.
                     const TBytes z = Zlib(kRgbRows);
                     return Rgb2x2()
                         .IdatRaw(Half(z, true))
                         .ChunkDeclared("IDAT", 0xFFFFFFFFu, Half(z, false))
                         .Iend()
                         .Bytes();
                 },
                 kReadError, nullptr});
    c.push_back({"IdatRunsPastEndOfFile",
                 [] {
                     // IDAT claims 1000 bytes, but the file ends after the compressed rows with no
                     // CRC or IEND.
                     const TBytes z = Zlib(kRgbRows);
                     return Rgb2x2().ChunkDeclared("IDAT", 1000, z).Bytes();
                 },
                 kReadError, nullptr});
    // Zero, 2^31 and 0xFFFFFFFF dimensions all give the size message below.
    c.push_back({"WidthZero",
                 [] { return PngBytes().Ihdr(0, 2, 8, 2).Idat(kRgbRows).Iend().Bytes(); }, kSize,
                 empty});
    c.push_back({"HeightZero",
                 [] { return PngBytes().Ihdr(2, 0, 8, 2).Idat(kRgbRows).Iend().Bytes(); }, kSize,
                 empty});
    c.push_back({"Width2Pow31",
                 [] { return PngBytes().Ihdr(0x80000000u, 2, 8, 2).Idat(kRgbRows).Iend().Bytes(); },
                 kSize, empty});
    c.push_back({"HeightFFFFFFFF",
                 [] { return PngBytes().Ihdr(2, 0xFFFFFFFFu, 8, 2).Idat(kRgbRows).Iend().Bytes(); },
                 kSize, empty});
    // 16385 x 16384 is 268,451,840 pixels, one row more than the 16384 x 16384 = 268,435,456 that
    // the next case gets past the size check.
    c.push_back({"OverPixelCap",
                 [] { return PngBytes().Ihdr(16385, 16384, 1, 0).Idat(kRgbRows).Iend().Bytes(); },
                 kSize, empty});
    // The size passes, but 1000 zero bytes of rows fall far short of 16384 rows of 16385 bytes
    // each, so a read error follows and no image is kept.
    c.push_back(
        {"AtPixelCapWithTooLittleData",
         [] { return PngBytes().Ihdr(16384, 16384, 8, 0).Idat(TBytes(1000, 0)).Iend().Bytes(); },
         kReadError, empty});
    // A 0x0 header with no IDAT loads without error, while WidthZero, with IDAT present, reports
    // the size message.
    c.push_back({"SizeOkWithoutImageDataIsNoError",
                 [] { return PngBytes().Ihdr(0, 0, 8, 2).Iend().Bytes(); }, nullptr, empty});

    // Broken compressed data.
    c.push_back({"TruncatedZlib",
                 [] { return Rgb2x2().IdatRaw(Half(Zlib(kRgbRows), true)).Iend().Bytes(); },
                 kReadError, nullptr});
    // The header asks for 3 rows but the data holds 2, so decompression ends one row short.
    c.push_back({"ZlibEndsBeforeLastRow",
                 [] { return PngBytes().Ihdr(2, 3, 8, 2).Idat(kRgbRows).Iend().Bytes(); },
                 kReadError,
                 [](const TDecoded& d, const TBytes&) {
                     // The rows read before the error stay.
                     EXPECT_EQ(d.Bmp().GetPixel(1, 1), RGB(100, 110, 120));
                 }});
    // 64 bytes after the end of the zlib stream, inside the same IDAT, do not count as the missing
    // third row.
    c.push_back({"ZlibEndsBeforeLastRowWithInputLeft",
                 [] {
                     return PngBytes()
                         .Ihdr(2, 3, 8, 2)
                         .IdatRaw(Zlib(kRgbRows) + TBytes(64, 0x55))
                         .Iend()
                         .Bytes();
                 },
                 kReadError, nullptr});
    // zlib data that needs a preset dictionary.
    c.push_back({"PresetDictionary",
                 [] { return Rgb2x2().IdatRaw(WithDictionary(kRgbRows)).Iend().Bytes(); },
                 kReadError, nullptr});
    // 40 bytes of 0xFF do not form a valid zlib header.
    c.push_back({"NotZlib", [] { return Rgb2x2().IdatRaw(TBytes(40, 0xFF)).Iend().Bytes(); },
                 kReadError, nullptr});

    // Transparent and background colours.
    c.push_back({"Gray16Trns",
                 [] {
                     // A 1x1 16-bit gray pixel equal to its tRNS sample 0x1234.
                     return PngBytes()
                         .Ihdr(1, 1, 16, 0)
                         .Chunk("tRNS", Be16(0x1234))
                         .Idat({0, 0x12, 0x34})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     // Only the sample's high byte 0x12 is kept, copied into all three channels.
                     EXPECT_EQ(d.Png->GetTransColor(), 0x121212);
                     EXPECT_TRUE(d.Bmp().GetTransparent());
                     EXPECT_EQ(d.Bmp().GetTransparentColor(), 0x121212);
                     EXPECT_TRUE(d.Png->GetTransparent());
                 }});
    c.push_back({"Gray1TrnsIsRawSample",
                 [] {
                     // At depth 1 the pixel byte 0x80 gives sample 1, and the tRNS value is also
                     // 1.
                     return PngBytes()
                         .Ihdr(1, 1, 1, 0)
                         .Chunk("tRNS", Be16(1))
                         .Idat({0, 0x80})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     // The transparent colour keeps the raw sample 1 in each channel rather than
                     // scaling it to 255, while the pixel itself shows as white.
                     EXPECT_EQ(d.Png->GetTransColor(), 0x010101);
                     EXPECT_EQ(d.Bmp().GetPixel(0, 0), clWhite);
                 }});
    c.push_back(
        {"Rgb8Trns",
         [] {
             // tRNS (0,255,0) becomes RGB(0,255,0), which is 0x00FF00.
             return Rgb2x2()
                 .Chunk("tRNS", Be16(0) + Be16(255) + Be16(0))
                 .Idat(kRgbRows)
                 .Iend()
                 .Bytes();
         },
         nullptr,
         [](const TDecoded& d, const TBytes&) { EXPECT_EQ(d.Png->GetTransColor(), 0x00FF00); }});
    c.push_back({"Rgb16TrnsHighBytes",
                 [] {
                     return PngBytes()
                         .Ihdr(1, 1, 16, 2)
                         .Chunk("tRNS", Be16(0x1234) + Be16(0xABCD) + Be16(0x00FF))
                         .Idat(TBytes(7, 0))
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     // Each 16-bit channel keeps its high byte: 0x1234, 0xABCD and 0x00FF give
                     // 0x12, 0xAB and 0.
                     EXPECT_EQ(d.Png->GetTransColor(), RGB(0x12, 0xAB, 0));
                 }});
    c.push_back({"TrnsIgnoredWithAlphaChannel",
                 [] {
                     // A 1x1 RGBA pixel (1,2,3,4) with a tRNS chunk, which has no meaning when an
                     // alpha channel exists.
                     return PngBytes()
                         .Ihdr(1, 1, 8, 6)
                         .Chunk("tRNS", Be16(1) + Be16(2) + Be16(3))
                         .Idat({0, 1, 2, 3, 4})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     EXPECT_EQ(d.Png->GetTransColor(), clNone);
                     EXPECT_FALSE(d.Bmp().GetTransparent());
                     EXPECT_TRUE(d.Png->HasAlpha);
                     // The alpha bitmap stores 255 minus the PNG alpha, so alpha 4 becomes 251.
                     EXPECT_EQ(d.Alpha().ScanLine(0)[0], 251);
                 }});
    c.push_back({"Gray16Bkgd",
                 [] {
                     // A 16-bit gray bKGD keeps its high byte: 0xABCD gives 0xABABAB.
                     return PngBytes()
                         .Ihdr(1, 1, 16, 0)
                         .Chunk("bKGD", Be16(0xABCD))
                         .Idat({0, 0, 0})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) { EXPECT_EQ(d.Png->BGColor, 0xABABAB); }});
    // bKGD (1,2,3) on 8-bit truecolour gives RGB(1,2,3).
    c.push_back(
        {"Rgb8Bkgd",
         [] {
             return Rgb2x2()
                 .Chunk("bKGD", Be16(1) + Be16(2) + Be16(3))
                 .Idat(kRgbRows)
                 .Iend()
                 .Bytes();
         },
         nullptr,
         [](const TDecoded& d, const TBytes&) { EXPECT_EQ(d.Png->BGColor, RGB(1, 2, 3)); }});
    c.push_back({"PaletteBkgdIsEntryColour",
                 [] {
                     // bKGD names palette entry 2 before the image data.
                     return PngBytes()
                         .Ihdr(1, 1, 8, 3)
                         .Plte({0, 0, 0x123456})
                         .Chunk("bKGD", {2})
                         .Idat({0, 2})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     // Entry 2's colour: the Plte value 0x123456 is expected as
                     // RGB(0x12,0x34,0x56), which is 0x563412.
                     EXPECT_EQ(d.Png->BGColor, 0x563412);
                     EXPECT_EQ(d.Bmp().GetPixel(0, 0), 0x563412);
                 }});
    c.push_back({"PaletteBkgdAfterImageKeepsIndexForm",
                 [] {
                     // The same bKGD placed after IDAT is not resolved through the palette.
                     return PngBytes()
                         .Ihdr(1, 1, 8, 3)
                         .Plte({0, 0, 0x123456})
                         .Idat({0, 2})
                         .Chunk("bKGD", {2})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) { EXPECT_EQ(d.Png->BGColor, 0x01000002); }});
    c.push_back({"BkgdBeforeHeaderIgnored",
                 [] {
                     // A bKGD before IHDR is dropped, so BGColor stays clNone.
                     return PngBytes()
                         .Chunk("bKGD", {2})
                         .Ihdr(1, 1, 8, 3)
                         .Plte({0, 0, 0x123456})
                         .Idat({0, 2})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) { EXPECT_EQ(d.Png->BGColor, clNone); }});

    // Palette alpha.
    const std::vector<std::uint32_t> pal4 = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // A filter byte 0, then the palette indices 0, 1, 2, 3.
    const TBytes idx4 = {0, 0, 1, 2, 3};  // 4x1, 8-bit indices 0..3
    c.push_back({"PaletteTrnsOneTransparentEntry",
                 [pal4, idx4] {
                     // Only entry 1 is fully transparent and the others are opaque, so one
                     // transparent colour is enough and no alpha bitmap is built.
                     return PngBytes()
                         .Ihdr(4, 1, 8, 3)
                         .Plte(pal4)
                         .Chunk("tRNS", {255, 0, 255, 255})
                         .Idat(idx4)
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     EXPECT_FALSE(d.Png->HasAlpha);
                     EXPECT_TRUE(d.Alpha().GetEmpty());
                     EXPECT_TRUE(d.Bmp().GetTransparent());
                     EXPECT_EQ(d.Bmp().GetTransparentColor(), PaletteIndex(1));
                     // pal4[1], 0xFF0000, is expected as pure red.
                     EXPECT_EQ(d.Png->GetTransColor(), RGB(255, 0, 0));
                 }});
    c.push_back({"PaletteTrnsPartialAlpha",
                 [pal4, idx4] {
                     // tRNS covers three entries; entry 3 has none and counts as opaque.
                     return PngBytes()
                         .Ihdr(4, 1, 8, 3)
                         .Plte(pal4)
                         .Chunk("tRNS", {255, 0, 128})
                         .Idat(idx4)
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     ASSERT_TRUE(d.Png->HasAlpha);
                     EXPECT_EQ(d.Png->GetTransColor(), clNone);
                     EXPECT_FALSE(d.Bmp().GetTransparent());
                     const std::uint8_t* a = d.Alpha().ScanLine(0);
                     // Each value is 255 minus the entry's tRNS alpha: 255→0, 0→255, 128→127, and
                     // the missing entry →0.
                     EXPECT_EQ((std::vector<int>{a[0], a[1], a[2], a[3]}),
                               (std::vector<int>{0, 255, 127, 0}));
                 }});
    c.push_back({"PaletteTrnsTwoTransparentEntries",
                 [pal4, idx4] {
                     // Two fully transparent entries cannot be expressed as one transparent
                     // colour, so an alpha bitmap is built.
                     return PngBytes()
                         .Ihdr(4, 1, 8, 3)
                         .Plte(pal4)
                         .Chunk("tRNS", {0, 0})
                         .Idat(idx4)
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     ASSERT_TRUE(d.Png->HasAlpha);
                     const std::uint8_t* a = d.Alpha().ScanLine(0);
                     EXPECT_EQ((std::vector<int>{a[0], a[1], a[2], a[3]}),
                               (std::vector<int>{255, 255, 0, 0}));
                 }});
    // The 10 pixels come from 0xA5 = 1010 0101 and the top bits of 0x80, giving indices
    // 1,0,1,0,0,1,0,1,1,0.
    c.push_back({"Palette1BitTrnsAlpha",
                 [] {
                     return PngBytes()
                         .Ihdr(10, 1, 1, 3)
                         .Plte({0, 0xFFFFFF})
                         .Chunk("tRNS", {10, 200})
                         .Idat({0, 0xA5, 0x80})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     ASSERT_TRUE(d.Png->HasAlpha);
                     const std::uint8_t* a = d.Alpha().ScanLine(0);
                     // Index 1 has alpha 200, stored as 55; index 0 has alpha 10, stored as 245.
                     const int expected[10] = {55, 245, 55, 245, 245, 55, 245, 55, 55, 245};
                     for (int x = 0; x < 10; ++x) EXPECT_EQ(a[x], expected[x]) << x;
                 }});
    c.push_back({"PaletteTrnsBeforePlteIgnored",
                 [pal4, idx4] {
                     // A tRNS chunk placed before PLTE is ignored, so the image gets neither alpha
                     // nor transparency.
                     return PngBytes()
                         .Ihdr(4, 1, 8, 3)
                         .Chunk("tRNS", {0, 0})
                         .Plte(pal4)
                         .Idat(idx4)
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     EXPECT_FALSE(d.Png->HasAlpha);
                     EXPECT_FALSE(d.Png->GetTransparent());
                 }});

    // Palettes and gray ramps.
    c.push_back({"GrayWithPlteShownThroughPalette",
                 [] {
                     // An 8-bit gray image that also carries a PLTE chunk.
                     return PngBytes()
                         .Ihdr(2, 1, 8, 0)
                         .Plte({0x102030, 0x405060})
                         .Idat({0, 1, 0})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     // Sample 1 is used as a palette index, so pixel (0,0) shows entry 1 and not
                     // gray 1.
                     EXPECT_EQ(d.Bmp().GetPixel(0, 0), RGB(0x40, 0x50, 0x60));
                     EXPECT_EQ(d.Bmp().GetPixel(1, 0), RGB(0x10, 0x20, 0x30));
                 }});
    c.push_back({"Gray2BitBecomes4BitRamp",
                 [] {
                     // 0x1B = 00 01 10 11 and the top two bits of 0xC0 are 11, giving the five
                     // samples 0,1,2,3,3.
                     return PngBytes().Ihdr(5, 1, 2, 0).Idat({0, 0x1B, 0xC0}).Iend().Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     EXPECT_EQ(d.Bmp().GetPixelFormat(), pf4bit);
                     const TLogPalette* p = d.Bmp().GetPalette();
                     ASSERT_TRUE(p);
                     ASSERT_EQ(p->Entries.size(), 4u);
                     // A 2-bit ramp spreads 0..3 over 0, 85, 170 and 255.
                     EXPECT_EQ(p->Entries[1], (TPaletteEntry{85, 85, 85, 0}));
                     EXPECT_EQ(p->Entries[2], (TPaletteEntry{170, 170, 170, 0}));
                     const std::uint8_t* row = d.Bmp().ScanLine(0);
                     // Samples are packed two per byte as nibbles: 0 and 1 give 0x01, 2 and 3 give
                     // 0x23, and the last 3 is followed by a zero pad nibble, giving 0x30.
                     EXPECT_EQ(row[0], 0x01);
                     EXPECT_EQ(row[1], 0x23);
                     EXPECT_EQ(row[2], 0x30);
                     EXPECT_EQ(d.Bmp().GetPixel(3, 0), clWhite);
                 }});
    c.push_back({"GrayAlpha16",
                 [] {
                     // Two pixels, each a 16-bit gray then a 16-bit alpha: (0x8001, 0xFFFF) and
                     // (0x4002, 0x00FF).
                     return PngBytes()
                         .Ihdr(2, 1, 16, 4)
                         .Idat({0, 0x80, 0x01, 0xFF, 0xFF, 0x40, 0x02, 0x00, 0xFF})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     // The gray bitmap keeps the high bytes 0x80 and 0x40; the alpha bitmap holds
                     // 255 minus the alpha high bytes, so 0xFF→0 and 0x00→255. BitDepth still
                     // reports the file's 16.
                     EXPECT_EQ(d.Bmp().GetPixelFormat(), pf8bit);
                     EXPECT_EQ(d.Bmp().ScanLine(0)[0], 0x80);
                     EXPECT_EQ(d.Bmp().ScanLine(0)[1], 0x40);
                     EXPECT_EQ(d.Alpha().ScanLine(0)[0], 0);
                     EXPECT_EQ(d.Alpha().ScanLine(0)[1], 255);
                     EXPECT_EQ(d.Png->BitDepth, 16);
                     EXPECT_TRUE(d.Png->GrayScale);
                 }});
    c.push_back({"Plte770BytesAndSecondPlte",
                 [] {
                     // 770 bytes give 256 whole entries (768 bytes) plus two extra bytes.
                     TBytes big(770, 0);
                     big[0] = 0x11;
                     // Entry 255 starts at byte 255 x 3 = 765.
                     big[765] = 0x22;  // entry 255 red
                     // The later one-entry white PLTE must not replace the first palette.
                     return PngBytes()
                         .Ihdr(2, 1, 8, 3)
                         .Chunk("PLTE", big)
                         .Plte({0xFFFFFF})
                         .Idat({0, 0, 255})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     // Row {0, 0, 255} shows entries 0 and 255, so pixel reds 0x11 and 0x22 prove
                     // the first palette was kept.
                     ASSERT_EQ(d.Bmp().GetPalette()->Entries.size(), 256u);
                     EXPECT_EQ(d.Bmp().GetPixel(0, 0), RGB(0x11, 0, 0));
                     EXPECT_EQ(d.Bmp().GetPixel(1, 0), RGB(0x22, 0, 0));
                 }});

    // Ancillary values.
    c.push_back({"TwoTextChunks",
                 [] {
                     // One text chunk before the image data and one after it; both are collected.
                     return Rgb2x2()
                         .Chunk("tEXt", Str(std::string("Title\0a", 7)))
                         .Idat(kRgbRows)
                         .Chunk("tEXt", Str(std::string("Author\0b", 8)))
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     // Each chunk adds keyword, CR LF, text, CR LF, and an extra CR LF separates
                     // the two chunks.
                     EXPECT_EQ(d.Png->Comment, "Title\r\na\r\n\r\nAuthor\r\nb\r\n");
                 }});
    // With no zero separator, the whole data becomes the keyword and the text is empty.
    c.push_back(
        {"TextWithoutZero",
         [] { return Rgb2x2().Chunk("tEXt", Str("abc")).Idat(kRgbRows).Iend().Bytes(); }, nullptr,
         [](const TDecoded& d, const TBytes&) { EXPECT_EQ(d.Png->Comment, "abc\r\n\r\n"); }});
    c.push_back({"GamaPhysSbit",
                 [] {
                     return PngBytes()
                         .Ihdr(1, 1, 8, 6)
                         .Chunk("gAMA", Be32(45455))
                         .Chunk("sBIT", {5, 6, 7, 8})
                         .Chunk("pHYs", Be32(2835) + Be32(1417) + TBytes{1})
                         .Idat({0, 1, 2, 3, 4})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     // gAMA stores the gamma times 100000, so 45455 reads back as 0.45455.
                     EXPECT_DOUBLE_EQ(d.Png->Gamma, 0.45455);
                     EXPECT_EQ(
                         (std::vector<int>{d.Png->SignificantBits[0], d.Png->SignificantBits[1],
                                           d.Png->SignificantBits[2], d.Png->SignificantBits[3]}),
                         (std::vector<int>{5, 6, 7, 8}));
                     // pHYs is X and Y pixels per unit, then unit byte 1, which maps to gpuMeter.
                     EXPECT_EQ(d.Png->XPixelsPerUnit, 2835);
                     EXPECT_EQ(d.Png->YPixelsPerUnit, 1417);
                     EXPECT_EQ(d.Png->UnitSpecifier, TZUDPNGUnitSpecifier::gpuMeter);
                 }});
    c.push_back({"GamaAndSbitAfterPlteIgnored",
                 [] {
                     // gAMA and sBIT placed after PLTE are dropped, so both fields keep their zero
                     // defaults.
                     return PngBytes()
                         .Ihdr(1, 1, 8, 3)
                         .Plte({1})
                         .Chunk("gAMA", Be32(45455))
                         .Chunk("sBIT", {5, 6, 7})
                         .Idat({0, 0})
                         .Iend()
                         .Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes&) {
                     EXPECT_EQ(d.Png->Gamma, 0.0);
                     EXPECT_EQ(d.Png->SignificantBits[0], 0);
                 }});
    c.push_back(
        {"SbitOfGrayIgnored",
         [] {
             // sBIT on a gray image is ignored, and SignificantBits[0] stays 0.
             return PngBytes().Ihdr(1, 1, 8, 0).Chunk("sBIT", {5}).Idat({0, 0}).Iend().Bytes();
         },
         nullptr,
         [](const TDecoded& d, const TBytes&) { EXPECT_EQ(d.Png->SignificantBits[0], 0); }});

    // Interlaced fixtures, against libpng on the same bytes.
    c.push_back({"Adam7FourWideSkipsPass1And2",
                 [] {
                     // Passes 1 and 2 start at column 4 and row 4, so a 4x4 image has no pixels in
                     // them and no rows are written for them.
                     TBytes rows;
                     // 4x4 gray: passes 0 (1x1), 3 (1x1), 4 (2x1), 5 (2x2), 6 (4x2), filter Up, so
                     // the first row of each pass must be unfiltered against zeros.
                     for (int widthRows : {1, 1, 2, 2, 2, 4, 4}) {
                         rows.push_back(2);
                         // The sample values vary from byte to byte; only agreement with libpng on
                         // the same bytes is checked.
                         for (int i = 0; i < widthRows; ++i)
                             rows.push_back(static_cast<std::uint8_t>(17 * (rows.size() % 13)));
                     }
                     return PngBytes().Ihdr(4, 4, 8, 0, 1).Idat(rows).Iend().Bytes();
                 },
                 nullptr, ExpectLikeLibpng});
    c.push_back({"Adam7OneBitPass5OddColumns",
                 [] {
                     TBytes rows;
                     // 8x2 1-bit gray: pass 0 (1 px), 1 (1), 3 (2), 5 (4 px, row 0), 6 (8 px, row
                     // 1).
                     for (auto r : std::vector<TBytes>{
                              {0, 0x80}, {0, 0x00}, {0, 0x40}, {0, 0xF0}, {0, 0x0F}})
                         rows = rows + r;
                     // Each pass row starts with filter byte 0; interlace is the fifth Ihdr
                     // argument.
                     return PngBytes().Ihdr(8, 2, 1, 0, 1).Idat(rows).Iend().Bytes();
                 },
                 nullptr,
                 [](const TDecoded& d, const TBytes& b) {
                     // Pass 0's 0x80 sets x0, pass 1's 0x00 clears x4, pass 3's 0x40 clears x2 and
                     // sets x6, and pass 5's 0xF0 sets x1, x3, x5 and x7.
                     ExpectLikeLibpng(d, b);
                     // x0 from pass 0, x4 pass 1, x2 and x6 pass 3, odd columns pass 5.
                     EXPECT_EQ(d.Bmp().ScanLine(0)[0], 0xD7);  // 1 1 0 1 0 1 1 1
                     // Row 1 comes only from pass 6, so its byte 0x0F is copied through unchanged.
                     EXPECT_EQ(d.Bmp().ScanLine(1)[0], 0x0F);
                 }});
    c.push_back({"Adam7OneByOne",
                 [] {
                     // A 1x1 interlaced image has its only pixel in pass 0; with no left or upper
                     // neighbours Paeth (filter 4) predicts zero, so bytes 1 to 8 are the samples
                     // as stored.
                     return PngBytes()
                         .Ihdr(1, 1, 16, 6, 1)
                         .Idat({4, 1, 2, 3, 4, 5, 6, 7, 8})
                         .Iend()
                         .Bytes();
                 },
                 nullptr, ExpectLikeLibpng});
    // Cases are returned in table order, and the test names follow that order.
    return c;
}

// Lets gtest print a failing parameter by its name instead of the raw bytes of the struct and its
// std::function members.
void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

// Each parameter pairs one case with the buffered flag.
class DecoderFixture : public ::testing::TestWithParam<std::tuple<TCase, bool>> {};

TEST_P(DecoderFixture, Outcome) {
    const auto& [c, buffered] = GetParam();
    const TBytes bytes = c.Build();
    // The flag picks the buffered stream path or the in-place memory path; Setup is applied inside
    // DecodePng.
    const TDecoded d = DecodePng(bytes, buffered, c.Setup);
    // A null Message means success is expected, so Error must be the empty string.
    EXPECT_EQ(d.Error, c.Message ? c.Message : "");
    // Check still runs after a mismatched error, so one failure reports both the message and the
    // state.
    if (c.Check) c.Check(d, bytes);
}

// Combine runs every case through both paths, so each case name appears twice.
INSTANTIATE_TEST_SUITE_P(Png, DecoderFixture,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()),
                         [](const auto& param) {
                             // The suffix gives names such as "Plain_Memory" and "Plain_Buffered".
                             return std::string(std::get<0>(param.param).Name) +
                                    (std::get<1>(param.param) ? "_Buffered" : "_Memory");
                         });
}  // namespace
