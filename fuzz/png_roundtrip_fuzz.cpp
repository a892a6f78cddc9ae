// Round trip of the PNG writer: a small bitmap and settings made from the input are encoded,
// and the file is read back twice, by a plain reference reader written here (chunks, CRCs,
// inflate, the five unfilters, Adam7) and by our own decoder, and compared with the bitmap.
//
// Input: the last 6 bytes are options (see TOptions); everything before them fills the
// palette, the pixel rows and the mask, repeated as needed. Sizes are at most 64 x 64.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Palette.h"
#include "ZudPng.h"
#include "ZudPngWriteStream.h"

namespace {

// Prints the failed check to stderr and aborts, so the fuzzer keeps the input as a crash; it never
// returns.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "png_roundtrip: %s\n", what);
    std::abort();
}
// CHECK passes the condition's own source text to Fail; the do/while(0) lets it stand as a single
// statement after an unbraced if.
#define CHECK(cond)               \
    do {                          \
        if (!(cond)) Fail(#cond); \
    } while (0)

// Bytes of the input, cycled; zeros when there are none.
class TFeed {
  public:
    TFeed(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    // The modulo makes a short input repeat: with 3 bytes the fourth call returns the first byte
    // again. With size 0 it returns 0 and never reads FData.
    std::uint8_t Next() { return FSize ? FData[FPos++ % FSize] : 0; }

  private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

// One test case: the bitmap's pixel format, whether the encoder is asked for grayscale, and
// whether an 8-bit alpha mask is attached.
struct TSource {
    TPixelFormat Format;
    bool Gray;
    bool Mask;
};
// Sixteen entries, so opt[0] % 16 can reach each of them.
constexpr TSource kSources[] = {
    {pf1bit, false, false},  {pf4bit, false, false},  {pf8bit, false, false},
    {pf8bit, false, true},   {pf1bit, true, false},   {pf4bit, true, false},
    {pf8bit, true, false},   {pf8bit, true, true},    {pf15bit, false, false},
    {pf16bit, false, false}, {pf24bit, false, false}, {pf24bit, false, true},
    {pf32bit, false, false}, {pf32bit, false, true},  {pf24bit, false, false},
    {pf32bit, true, true},
};

// Reads four bytes as a big-endian unsigned value, the byte order PNG uses for lengths, sizes and
// CRCs.
std::uint32_t BE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

struct TChunk {
    std::string Type;
    std::vector<std::uint8_t> Data;
};

// Splits a PNG file into its chunks after checking the eight-byte signature. Each chunk is a
// 4-byte length, a 4-byte type, the data and a 4-byte CRC, so it takes 12 + len bytes. A truncated
// file, bad signature or CRC mismatch aborts through CHECK.
std::vector<TChunk> Chunks(const std::vector<std::uint8_t>& f) {
    static const std::uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    CHECK(f.size() >= 8 && std::memcmp(f.data(), sig, 8) == 0);
    std::vector<TChunk> out;
    std::size_t pos = 8;
    while (pos < f.size()) {
        // Length, type and CRC must fit before len is read.
        CHECK(pos + 12 <= f.size());
        const std::uint32_t len = BE32(&f[pos]);
        CHECK(pos + 12 + len <= f.size());
        // The CRC covers the type and the data (4 + len bytes starting at the type) and is stored
        // right after the data.
        CHECK(crc32(0, &f[pos + 4], 4 + len) == BE32(&f[pos + 8 + len]));
        out.push_back(
            {std::string(reinterpret_cast<const char*>(&f[pos + 4]), 4),
             std::vector<std::uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                                       f.begin() + static_cast<std::ptrdiff_t>(pos + 8 + len))});
        pos += 12 + len;
    }
    return out;
}

// Decompresses the joined IDAT data in 4 KiB steps, appending what each call produced (buffer size
// minus the avail_out left). It loops while inflate returns Z_OK.
std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& z) {
    std::vector<std::uint8_t> out;
    z_stream s{};
    CHECK(inflateInit(&s) == Z_OK);
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    std::uint8_t buf[4096];
    int r = Z_OK;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        r = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (r == Z_OK);
    inflateEnd(&s);
    // The stream must reach its end and consume all input, so both a truncated stream and bytes
    // after it fail.
    CHECK(r == Z_STREAM_END);
    CHECK(s.avail_in == 0);
    return out;
}

// Estimates p = a + b - c and returns the neighbour closest to p, with ties going to a, then b.
// Example: a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c.
int PaethPredictor(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Image samples by pixel: up to 4 per pixel, in file order (gray/index, RGB, alpha).
struct TImage {
    // Samples keeps 4 slots per pixel whatever Channels is; unused slots stay -1.
    int W = 0, H = 0, Depth = 0, ColorType = 0, Channels = 0;
    std::vector<int> Samples;
    // Index is (y * W + x) * 4 + c, matching how Read stores samples.
    int At(int x, int y, int c) const {
        return Samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(W) +
                        static_cast<std::size_t>(x)) *
                           4 +
                       static_cast<std::size_t>(c)];
    }
};

// Row code used with a password: XOR of every byte with a value of the row number.
std::uint8_t RowCode(int line) {
    return static_cast<std::uint8_t>(line * 31 + 7);
}

// coded: the rows went through RowCode before filtering; the reader undoes it after
// unfiltering (the coded row stays the reference for the next row).
TImage Read(const std::vector<TChunk>& chunks, int expectedFilter, bool coded) {
    // Read requires IHDR first and IEND last, consecutive IDATs, and PLTE only for colour type 3.
    // An expectedFilter of -1 accepts any filter type.
    TImage img;
    CHECK(!chunks.empty() && chunks.front().Type == "IHDR" && chunks.front().Data.size() == 13);
    CHECK(chunks.back().Type == "IEND" && chunks.back().Data.empty());
    const auto& h = chunks.front().Data;
    img.W = static_cast<int>(BE32(&h[0]));
    img.H = static_cast<int>(BE32(&h[4]));
    img.Depth = h[8];
    img.ColorType = h[9];
    // Compression and filter method must be 0; interlace must be 0 (none) or 1 (Adam7).
    CHECK(h[10] == 0 && h[11] == 0 && h[12] <= 1);
    const bool adam7 = h[12] == 1;
    // Channels per colour type; 0 stands at types 1 and 5, which PNG does not define.
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    img.Channels = channels[img.ColorType];
    const int bits = img.Channels * img.Depth;
    // Filtering looks back by whole pixels, at least one byte. RGB at depth 8 gives 3; 1-bit gray
    // gives 1.
    const int bpp = std::max(1, bits / 8);
    std::vector<std::uint8_t> z;
    // Once any other chunk follows an IDAT, a later IDAT fails the check.
    bool seenIdat = false, idatDone = false;
    for (const auto& c : chunks) {
        if (c.Type == "IDAT") {
            CHECK(!idatDone);
            seenIdat = true;
            z.insert(z.end(), c.Data.begin(), c.Data.end());
        } else if (seenIdat) {
            idatDone = true;
        }
        if (c.Type == "PLTE") CHECK(img.ColorType == 3);
    }
    const std::vector<std::uint8_t> raw = Inflate(z);
    // Every sample starts at -1, so a pixel no pass wrote never matches a real value.
    img.Samples.assign(static_cast<std::size_t>(img.W) * static_cast<std::size_t>(img.H) * 4, -1);
    struct TPass {
        int xs, dx, ys, dy;
    };
    // Adam7 passes as start x, step x, start y, step y.
    static const TPass passes[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                    {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
    static const TPass plain = {0, 1, 0, 1};
    std::size_t pos = 0;
    int line = 0;
    for (int p = 0; p < (adam7 ? 7 : 1); ++p) {
        const TPass& ps = adam7 ? passes[p] : plain;
        // Counts the columns xs, xs+dx, … below W. For W=5 in the second pass (xs 4, dx 8):
        // (5-4+7)/8 = 1. A pass with no pixels has no rows in the data and is skipped.
        const int pw = img.W > ps.xs ? (img.W - ps.xs + ps.dx - 1) / ps.dx : 0;
        const int ph = img.H > ps.ys ? (img.H - ps.ys + ps.dy - 1) / ps.dy : 0;
        if (pw == 0 || ph == 0) continue;
        // Row bytes are rounded up: 5 pixels at 4 bits take (20+7)/8 = 3.
        const std::size_t n =
            (static_cast<std::size_t>(pw) * static_cast<std::size_t>(bits) + 7) / 8;
        // prev restarts at zero for each pass, because a pass's first row has no row above it to
        // filter against.
        std::vector<std::uint8_t> prev(n, 0), cur(n);
        for (int r = 0; r < ph; ++r) {
            CHECK(pos + 1 + n <= raw.size());
            const int type = raw[pos];
            CHECK(type <= 4);
            if (expectedFilter >= 0) CHECK(type == expectedFilter);
            for (std::size_t i = 0; i < n; ++i) {
                // a is the byte one pixel to the left in the row being rebuilt and c the same in
                // the previous row; both are 0 within the first pixel.
                const int a =
                    i >= static_cast<std::size_t>(bpp) ? cur[i - static_cast<std::size_t>(bpp)] : 0;
                const int b = prev[i];
                const int c = i >= static_cast<std::size_t>(bpp)
                                  ? prev[i - static_cast<std::size_t>(bpp)]
                                  : 0;
                // Types 1 to 4 are Sub, Up, Average and Paeth; type 0 adds nothing. The byte cast
                // wraps the sum modulo 256.
                const int pred = type == 1   ? a
                                 : type == 2 ? b
                                 : type == 3 ? (a + b) / 2
                                 : type == 4 ? PaethPredictor(a, b, c)
                                             : 0;
                cur[i] = static_cast<std::uint8_t>(raw[pos + 1 + i] + pred);
            }
            pos += 1 + n;
            // The row code is undone on a copy, so cur stays coded as the reference for the next
            // row. line counts rows across all passes.
            std::vector<std::uint8_t> pixels = cur;
            if (coded)
                for (auto& v : pixels) v ^= RowCode(line);
            ++line;
            const int y = ps.ys + r * ps.dy;
            for (int k = 0; k < pw; ++k) {
                const int x = ps.xs + k * ps.dx;
                for (int ch = 0; ch < img.Channels; ++ch) {
                    int v = 0;
                    if (img.Depth == 8) {
                        v = pixels[static_cast<std::size_t>(k * img.Channels + ch)];
                    } else {
                        const std::size_t bit =
                            static_cast<std::size_t>(k) * static_cast<std::size_t>(img.Depth);
                        // Sub-byte samples are packed from the high bit. Depth 4 with k=3 gives
                        // bit 12, byte 1, shift 8-4-4 = 0, so the low nibble.
                        v = (pixels[bit / 8] >> (8 - img.Depth - static_cast<int>(bit % 8))) &
                            ((1 << img.Depth) - 1);
                    }
                    img.Samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(img.W) +
                                 static_cast<std::size_t>(x)) *
                                    4 +
                                static_cast<std::size_t>(ch)] = v;
                }
            }
            // The finished row becomes prev; the old prev buffer is overwritten by the next row.
            std::swap(prev, cur);
        }
    }
    // The rows must use up the inflated data exactly.
    CHECK(pos == raw.size());
    return img;
}

// Reads a palette index or gray value from a scan line, packed from the high bit as in PNG: at 4
// bits an even x takes the high nibble, and at 1 bit x=0 takes bit 7.
int IndexAt(const TBitmap& b, int bits, int x, int y) {
    const std::uint8_t* row = b.ScanLine(y);
    if (bits == 8) return row[x];
    if (bits == 4) return (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Only the 6 option bytes are required; with nothing before them the feed yields zeros.
    if (size < 6) return 0;
    const std::uint8_t* opt = data + size - 6;
    const TSource& source = kSources[opt[0] % 16];
    const int filter = opt[1] % 7;  // 6 is an unknown ordinal: written as None
    const bool adam7 = opt[2] & 1;
    const auto level = static_cast<TZUDPNGCompressLevel>((opt[2] >> 1) & 3);
    const int idatSizes[4] = {256, 300, 4096, 32768};
    // Bits 3-4 of opt[2] pick the IDAT size. Bit 0 picks Adam7, bits 1-2 the level, bit 5 the
    // password and bit 6 the save path.
    const int idatSize = idatSizes[(opt[2] >> 3) & 3];
    const bool password = (opt[2] >> 5) & 1;
    // Both sizes fall in 1..64.
    const int w = 1 + opt[3] % 64, h = 1 + opt[4] % 64;
    const int paletteSize = opt[5];  // 0 = full palette, else that many entries (capped)
    TFeed feed(data, size - 6);

    TBitmap bitmap;
    bitmap.SetPixelFormat(source.Format);
    bitmap.SetSize(w, h);
    // bits is 0 for the direct-colour formats, which get no palette.
    const int bits = source.Format == pf1bit   ? 1
                     : source.Format == pf4bit ? 4
                     : source.Format == pf8bit ? 8
                                               : 0;
    if (bits) {
        const int full = 1 << bits;
        // pf4bit with paletteSize 5 gives 5 entries; paletteSize 0 or 200 gives 16.
        const int n = paletteSize == 0 ? full : std::min(full, paletteSize);
        std::vector<TPaletteEntry> pal(static_cast<std::size_t>(n));
        for (auto& e : pal) e = {feed.Next(), feed.Next(), feed.Next(), 0};
        bitmap.SetPalette(CreatePalette(pal));
    }
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int i = 0; i < bitmap.RowSize(); ++i) row[i] = feed.Next();
    }
    std::unique_ptr<TBitmap> mask;
    if (source.Mask) {
        mask = std::make_unique<TBitmap>();
        mask->SetPixelFormat(pf8bit);
        mask->SetSize(w, h);
        // One byte per pixel; the file's alpha is expected to be 255 minus this byte.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) mask->ScanLine(y)[x] = feed.Next();
    }

    TZUDPNGWriteStream encoder;
    encoder.FilterType = static_cast<TZUDPNGFilterType>(filter);
    encoder.InterlaceType = adam7 ? TZUDPNGInterlaceType::gptAdam7 : TZUDPNGInterlaceType::gptNone;
    encoder.CompressLevel = level;
    encoder.GrayScale = source.Gray;
    encoder.AlphaMask = mask.get();
    encoder.SetIDATSize(idatSize);
    // A snapshot of the pixel bytes, compared after the save.
    std::vector<std::uint8_t> before;
    for (int y = 0; y < h; ++y)
        before.insert(before.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowSize());
    if (password) {
        encoder.Password.assign(1, 'k');
        // The encoder XORs each row with RowCode(line) before filtering; Read and the decoder's
        // OnDecode undo it.
        encoder.OnEncode = [](TObject*, std::uint8_t* buf, int len, int line, const std::string&) {
            for (int i = 0; i < len; ++i) buf[i] ^= RowCode(line);
        };
    }
    TMemoryStream stream;
    const bool throughGraphic = (opt[2] >> 6) & 1;
    if (throughGraphic) {
        // The program's way: the picture class hands the same settings to its encoder.
        TZUDPNG graphic;
        graphic.Assign(&bitmap);
        graphic.FilterType = encoder.FilterType;
        graphic.InterlaceType = encoder.InterlaceType;
        graphic.CompressLevel = level;
        graphic.GrayScale = source.Gray;
        // On this path HasAlpha follows whether a mask exists.
        graphic.HasAlpha = mask != nullptr;
        graphic.AlphaMask = mask.get();
        graphic.SetIDATSize(idatSize);
        graphic.Password = encoder.Password;
        graphic.OnEncode = encoder.OnEncode;
        graphic.SaveToStream(stream);
    } else {
        encoder.SaveToStream(bitmap, stream);
    }

    // The picture itself is not changed by a save.
    std::vector<std::uint8_t> after;
    for (int y = 0; y < h; ++y)
        after.insert(after.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowSize());
    CHECK(before == after);

    const std::vector<std::uint8_t> file(stream.Memory(), stream.Memory() + stream.GetSize());
    const auto chunks = Chunks(file);
    // The second chunk must be a 32-byte tpNg whose byte 4 is 1 exactly when a password was given.
    CHECK(chunks.size() >= 3 && chunks[1].Type == "tpNg" && chunks[1].Data.size() == 32);
    CHECK(chunks[1].Data[4] == (password ? 1 : 0));
    // Only the picture class marks 5- and 6-bit samples as such.
    bool hasSbit = false;
    for (const auto& c : chunks)
        if (c.Type == "sBIT") {
            hasSbit = true;
            // pf16bit sources expect sBIT {5, 6, 5}, pf15bit {5, 5, 5}.
            const bool six = source.Format == pf16bit;
            CHECK(c.Data ==
                  (std::vector<std::uint8_t>{5, static_cast<std::uint8_t>(six ? 6 : 5), 5}));
        }
    CHECK(hasSbit == (throughGraphic && (source.Format == pf15bit || source.Format == pf16bit)));
    // Every IDAT but the last has exactly the configured size.
    std::vector<std::size_t> idats;
    for (const auto& c : chunks)
        if (c.Type == "IDAT") idats.push_back(c.Data.size());
    CHECK(!idats.empty());
    for (std::size_t i = 0; i + 1 < idats.size(); ++i)
        CHECK(idats[i] == static_cast<std::size_t>(idatSize));

    // filter 0 accepts any type (-1); 1 and 6 expect None (0); the rest expect filter - 1, so 5
    // expects Paeth (4).
    const int expectedFilter = filter == 0 ? -1 : filter == 1 || filter == 6 ? 0 : filter - 1;
    const TImage img = Read(chunks, expectedFilter, password);
    CHECK(img.W == w && img.H == h);
    // Alpha goes into the file only for direct-colour sources and 8-bit gray with a mask; a masked
    // palette source gets none.
    const bool withAlpha = source.Mask && (bits == 0 || (source.Gray && bits == 8));
    if (bits) {
        CHECK(img.Depth == bits);
        // Gray is type 0, or 4 with alpha; palette is type 3. Direct colour is type 2, or 6 with
        // alpha, always at depth 8.
        CHECK(img.ColorType == (source.Gray ? (withAlpha ? 4 : 0) : 3));
    } else {
        CHECK(img.Depth == 8);
        CHECK(img.ColorType == (withAlpha ? 6 : 2));
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Gray and palette files hold the raw index or gray value; direct colour is compared
            // channel by channel with GetPixel.
            if (bits && (source.Gray || img.ColorType == 3)) {
                CHECK(img.At(x, y, 0) == IndexAt(bitmap, bits, x, y));
                if (withAlpha) CHECK(img.At(x, y, 1) == 255 - mask->ScanLine(y)[x]);
                continue;
            }
            const TColor c = bitmap.GetPixel(x, y);
            CHECK(img.At(x, y, 0) == GetRValue(c));
            CHECK(img.At(x, y, 1) == GetGValue(c));
            CHECK(img.At(x, y, 2) == GetBValue(c));
            if (withAlpha) CHECK(img.At(x, y, 3) == 255 - mask->ScanLine(y)[x]);
        }
    // PLTE must hold exactly the bitmap's palette, three bytes per entry in order.
    if (img.ColorType == 3) {
        const TChunk* plte = nullptr;
        for (const auto& c : chunks)
            if (c.Type == "PLTE") plte = &c;
        CHECK(plte != nullptr);
        const auto& entries = bitmap.GetPalette()->Entries;
        CHECK(plte->Data.size() == entries.size() * 3);
        for (std::size_t i = 0; i < entries.size(); ++i)
            CHECK(plte->Data[3 * i] == entries[i].peRed &&
                  plte->Data[3 * i + 1] == entries[i].peGreen &&
                  plte->Data[3 * i + 2] == entries[i].peBlue);
    }

    // Our decoder, as the program reads a file back. Palette pictures with indices beyond
    // their palette are not valid PNG and are left to the reference reader above.
    bool indicesValid = true;
    // Only palette sources without grayscale can carry indices past the end of their palette.
    if (bits && !source.Gray) {
        const int entries = static_cast<int>(bitmap.GetPalette()->Entries.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                indicesValid = indicesValid && IndexAt(bitmap, bits, x, y) < entries;
    }
    if (!indicesValid) return 0;
    TZUDPNG png;
    if (password) {
        png.Password.assign(1, 'k');
        png.OnDecode = [](TObject*, std::uint8_t* buf, int len, int line, const std::string&) {
            for (int i = 0; i < len; ++i) buf[i] ^= RowCode(line);
        };
    }
    TMemoryStream in;
    in.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    in.SetPosition(0);
    png.LoadFromStream(in);
    CHECK(png.GetWidth() == w && png.GetHeight() == h);
    // Our decoder must report grayscale exactly for colour types 0 and 4.
    CHECK(png.GrayScale == (img.ColorType == 0 || img.ColorType == 4));
    CHECK(png.HasAlpha == withAlpha);
    CHECK(png.InterlaceType == encoder.InterlaceType);
    TBitmap alpha;
    CHECK(png.GetAlphaBitmap(alpha) == withAlpha);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            TColor expected = bitmap.GetPixel(x, y);
            if (bits && source.Gray) {
                // Gray values are scaled to 8 bits: 1-bit by 255, 4-bit by 17 (15 * 17 = 255).
                const int gray = IndexAt(bitmap, bits, x, y) * (bits == 1   ? 255
                                                                : bits == 4 ? 17
                                                                            : 1);
                expected = RGB(gray, gray, gray);
            }
            CHECK(png.Bitmap().GetPixel(x, y) == expected);
            // The decoder's alpha bitmap must equal the mask as given, so the inversion in the
            // file is undone.
            if (withAlpha) CHECK(alpha.ScanLine(y)[x] == mask->ScanLine(y)[x]);
        }
    return 0;
}
