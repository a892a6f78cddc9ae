/*
 * Stores a bitmap as packed rows in FBits, with FRowSize bytes per row and the bytes per pixel set
 * by FPixelFormat, and converts between formats and colours. Every conversion goes through a row
 * of TBgra: ReadRow decodes any layout into it and WriteRow encodes it back, with TQuantizer
 * turning colours into palette indices for the 1-, 4- and 8-bit formats. Size changes and fresh
 * allocations all pass through Reallocate, which checks the size, allocates, copies any overlap
 * that is kept and only then commits the new fields. Most mutators end by calling Changed. BMP
 * reading and writing are handed to ReadBmpFile and WriteBmpFile, and clipboard data travels as
 * four bytes per pixel.
 */
#include "Bitmap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_map>

#include "BmpReader.h"
#include "BmpWriter.h"
#include "QtBridge.h"

namespace {
// Its byte order matches the 24-bit and 32-bit row layouts, so 32-bit rows are copied straight
// into or out of a TBgra array.
struct TBgra {
    std::uint8_t b, g, r, a;
};

bool IsPaletteFormat(TPixelFormat f) {
    return f == pf1bit || f == pf4bit || f == pf8bit;
}

// Storage layout actually used; device-dependent and custom formats are kept as 24-bit rows.
TPixelFormat Layout(TPixelFormat f) {
    return (f == pfDevice || f == pfCustom) ? pf24bit : f;
}

// Copies the top bits into the low bits so the full 5-bit range maps onto 0..255: 31 becomes 248 |
// 7 = 255 and 16 becomes 128 | 4 = 132.
std::uint8_t Scale5(unsigned v) {
    return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}
// The 6-bit form of the same idea: 63 becomes 252 | 3 = 255.
std::uint8_t Scale6(unsigned v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

// Fills out[0..width) from one stored row. In 1-bit rows the first pixel is the top bit of each
// byte, so pixel 9 is bit 6 of byte 1. In 4-bit rows the first pixel is the high nibble. The
// 15-bit and 16-bit words are little-endian with blue in the low bits.
void ReadRow(TPixelFormat format, const std::uint8_t* row, int width,
             const std::vector<TPaletteEntry>& palette, TBgra* out) {
    auto entry = [&](unsigned index) {
        // An index past the end of the palette, including any index when the palette is empty,
        // reads as black.
        if (index >= palette.size()) return TBgra{0, 0, 0, 0};
        const TPaletteEntry& e = palette[index];
        return TBgra{e.peBlue, e.peGreen, e.peRed, 0};
    };
    switch (Layout(format)) {
        case pf1bit:
            for (int x = 0; x < width; ++x) out[x] = entry((row[x >> 3] >> (7 - (x & 7))) & 1u);
            break;
        case pf4bit:
            for (int x = 0; x < width; ++x)
                out[x] = entry((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u);
            break;
        case pf8bit:
            for (int x = 0; x < width; ++x) out[x] = entry(row[x]);
            break;
        case pf15bit:
            for (int x = 0; x < width; ++x) {
                const unsigned w = row[2 * x] | (row[2 * x + 1] << 8);
                out[x] = {Scale5(w & 31u), Scale5((w >> 5) & 31u), Scale5((w >> 10) & 31u), 0};
            }
            break;
        case pf16bit:
            for (int x = 0; x < width; ++x) {
                const unsigned w = row[2 * x] | (row[2 * x + 1] << 8);
                out[x] = {Scale5(w & 31u), Scale6((w >> 5) & 63u), Scale5((w >> 11) & 31u), 0};
            }
            break;
        case pf32bit:
            std::memcpy(out, row, static_cast<std::size_t>(width) * 4);
            break;
        default:
            for (int x = 0; x < width; ++x)
                out[x] = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
            break;
    }
}

// Maps colours to indices of a palette restricted to the format's capacity.
class TQuantizer {
  public:
    // The palette is cut to the format's capacity, so every index it returns fits in the pixel's
    // bits; for example, 16 entries for 4-bit.
    TQuantizer(const std::vector<TPaletteEntry>& palette, int capacity) {
        const auto n = std::min<std::size_t>(palette.size(), static_cast<std::size_t>(capacity));
        FPalette.Entries.assign(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(n));
    }
    unsigned Index(const TBgra& c) {
        // Alpha is not part of the key, so colours differing only in alpha share one cached index.
        const std::uint32_t key = c.b | (c.g << 8) | (c.r << 16);
        auto it = FCache.find(key);
        if (it != FCache.end()) return it->second;
        // A negative result from the nearest-colour search is clamped to index 0.
        const int index = std::max(0, GetNearestPaletteIndex(&FPalette, RGB(c.r, c.g, c.b)));
        FCache.emplace(key, static_cast<unsigned>(index));
        return static_cast<unsigned>(index);
    }

  private:
    TLogPalette FPalette;
    std::unordered_map<std::uint32_t, unsigned> FCache;
};

// The palette formats need q; the others ignore it and may pass null.
void WriteRow(TPixelFormat format, std::uint8_t* row, int width, const TBgra* in, TQuantizer* q) {
    switch (Layout(format)) {
        case pf1bit:
            for (int x = 0; x < width; ++x) {
                const auto bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
                // Only the bit of pixel x is changed, so neighbouring pixels and the padding bits
                // in the same byte are kept.
                if (q->Index(in[x]) & 1u)
                    row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | bit);
                else
                    row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] & ~bit);
            }
            break;
        case pf4bit:
            for (int x = 0; x < width; ++x) {
                const unsigned v = q->Index(in[x]) & 15u;
                std::uint8_t& b = row[x >> 1];
                b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0u) | v)
                            : static_cast<std::uint8_t>((b & 0x0Fu) | (v << 4));
            }
            break;
        case pf8bit:
            for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(q->Index(in[x]));
            break;
        case pf15bit:
            for (int x = 0; x < width; ++x) {
                // Truncates each channel to its top 5 bits, so 255 is stored as 31 and 7 as 0.
                const unsigned w = (in[x].b >> 3) | ((in[x].g >> 3) << 5) | ((in[x].r >> 3) << 10);
                row[2 * x] = static_cast<std::uint8_t>(w);
                row[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
            }
            break;
        case pf16bit:
            for (int x = 0; x < width; ++x) {
                // Green keeps 6 bits here, one more than red and blue.
                const unsigned w = (in[x].b >> 3) | ((in[x].g >> 2) << 5) | ((in[x].r >> 3) << 11);
                row[2 * x] = static_cast<std::uint8_t>(w);
                row[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
            }
            break;
        case pf32bit:
            std::memcpy(row, in, static_cast<std::size_t>(width) * 4);
            break;
        default:
            for (int x = 0; x < width; ++x) {
                row[3 * x] = in[x].b;
                row[3 * x + 1] = in[x].g;
                row[3 * x + 2] = in[x].r;
            }
            break;
    }
}

// Palette used when a truecolour picture is put into a palette format without a palette.
std::vector<TPaletteEntry> DefaultPalette(TPixelFormat format) {
    std::vector<TPaletteEntry> p;
    if (format == pf1bit) {
        p = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    } else if (format == pf4bit) {
        static constexpr std::array<std::array<std::uint8_t, 3>, 16> vga = {{{0, 0, 0},
                                                                             {128, 0, 0},
                                                                             {0, 128, 0},
                                                                             {128, 128, 0},
                                                                             {0, 0, 128},
                                                                             {128, 0, 128},
                                                                             {0, 128, 128},
                                                                             {192, 192, 192},
                                                                             {128, 128, 128},
                                                                             {255, 0, 0},
                                                                             {0, 255, 0},
                                                                             {255, 255, 0},
                                                                             {0, 0, 255},
                                                                             {255, 0, 255},
                                                                             {0, 255, 255},
                                                                             {255, 255, 255}}};
        for (const auto& c : vga) p.push_back({c[0], c[1], c[2], 0});
    } else {
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p.push_back({static_cast<std::uint8_t>(r * 51),
                                 static_cast<std::uint8_t>(g * 51),
                                 static_cast<std::uint8_t>(b * 51), 0});
        for (int i = 0; i < 40; ++i) {
            // The step is 255 / 39, so i = 1 gives 6 and i = 39 gives 255.
            const auto v = static_cast<std::uint8_t>(i * 255 / 39);
            p.push_back({v, v, v, 0});
        }
    }
    return p;
}

// Lets callers take a reference whether or not a palette exists; with no palette they get an empty
// list.
const std::vector<TPaletteEntry>& EntriesOf(const TLogPalette* palette) {
    static const std::vector<TPaletteEntry> none;
    return palette ? palette->Entries : none;
}
}  // namespace

// 15-bit pixels occupy 16 bits. Device, custom and 24-bit formats all take 24 bits, matching what
// Layout stores.
int BitsPerPixel(TPixelFormat format) {
    switch (format) {
        case pf1bit:
            return 1;
        case pf4bit:
            return 4;
        case pf8bit:
            return 8;
        case pf15bit:
        case pf16bit:
            return 16;
        case pf32bit:
            return 32;
        default:
            return 24;
    }
}

TBitmap::~TBitmap() = default;

// Width, height, row size and format change only after the new store has been allocated, so a
// failed size check or allocation leaves the bitmap as it was. Allocation failure is reported as
// EOutOfResources.
void TBitmap::Reallocate(int width, int height, TPixelFormat format, bool keep) {
    if (width < 0 || height < 0) throw EInvalidGraphicOperation("Invalid bitmap size");
    const std::int64_t pixels = std::int64_t{width} * height;
    if (pixels > kMaxBitmapPixels)
        throw EOutOfResources("Bitmap too large: " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels");
    // For example, growing to a width of 10 at 4 bits copies no more than (min(10, old width) * 4
    // + 7) / 8 bytes of each old row, and never more than the new row size.
    const std::int64_t rowSize = GetLineSize64(width, BitsPerPixel(format));
    TPixelStore bits;
    try {
        bits = TPixelStore(static_cast<std::size_t>(rowSize * height));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of memory for a " + std::to_string(width) + " x " +
                              std::to_string(height) + " bitmap");
    }
    // A zero-width side leaves nothing to copy, and memcpy must not see the null data pointer
    // of an empty vector.
    if (keep && Layout(format) == Layout(FPixelFormat) && rowSize > 0 && !FBits.empty()) {
        // Only the rows and columns present in both sizes are carried over.
        const int rows = std::min(height, FHeight);
        const auto bytes = static_cast<std::size_t>(std::min<std::int64_t>(
            rowSize, (std::int64_t{std::min(width, FWidth)} * BitsPerPixel(format) + 7) / 8));
        for (int y = 0; y < rows; ++y)
            std::memcpy(
                bits.data() + static_cast<std::size_t>(y * rowSize),
                FBits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FRowSize),
                bytes);
    }
    FBits = std::move(bits);
    FWidth = width;
    FHeight = height;
    FRowSize = static_cast<int>(rowSize);
    FPixelFormat = format;
}

void TBitmap::SetWidth(int value) {
    // Setting the current value does nothing and does not call Changed.
    if (value == FWidth) return;
    Reallocate(value, FHeight, FPixelFormat, true);
    Changed();
}

void TBitmap::SetHeight(int value) {
    if (value == FHeight) return;
    Reallocate(FWidth, value, FPixelFormat, true);
    Changed();
}

void TBitmap::SetSize(int width, int height) {
    if (width == FWidth && height == FHeight) return;
    Reallocate(width, height, FPixelFormat, true);
    Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat value) {
    // Formats that share a layout, or an empty bitmap, keep their bytes unchanged. Example:
    // pfDevice to pf24bit only relabels the rows.
    if (value == FPixelFormat) return;
    if (Layout(value) == Layout(FPixelFormat) || GetEmpty()) {
        Reallocate(FWidth, FHeight, value, true);
        Changed();
        return;
    }
    // The old pixels move into a temporary bitmap so that ScanLine can read them while this bitmap
    // is reallocated without keeping its contents.
    TBitmap old;
    old.FWidth = FWidth;
    old.FHeight = FHeight;
    old.FRowSize = FRowSize;
    old.FPixelFormat = FPixelFormat;
    old.FBits = std::move(FBits);
    Reallocate(FWidth, FHeight, value, false);
    // A palette target with no palette entries gets the default palette for its bit depth before
    // any row is quantized.
    if (IsPaletteFormat(value) && (!FPalette || FPalette->Entries.empty()))
        FPalette = CreatePalette(DefaultPalette(value));
    const auto& oldEntries = EntriesOf(FPalette.get());
    std::unique_ptr<TQuantizer> quantizer;
    if (IsPaletteFormat(value))
        quantizer = std::make_unique<TQuantizer>(oldEntries, 1 << BitsPerPixel(value));
    // One row buffer is reused for every row of the conversion.
    std::vector<TBgra> row(static_cast<std::size_t>(FWidth));
    for (int y = 0; y < FHeight; ++y) {
        ReadRow(old.FPixelFormat, old.ScanLine(y), FWidth, oldEntries, row.data());
        WriteRow(value, ScanLine(y), FWidth, row.data(), quantizer.get());
    }
    Changed();
}

void TBitmap::SetPalette(HPALETTE value) {
    FPalette = std::move(value);
    // Marks the palette as changed so code that watches this flag picks up the new palette.
    PaletteModified = true;
    Changed();
}

void TBitmap::SetTransparent(bool value) {
    TGraphic::SetTransparent(value);
}

TColor TBitmap::GetTransparentColor() const {
    // A colour that was set explicitly wins. Otherwise the colour comes from column 0 of the last
    // row, and an empty bitmap reports clNone.
    if (FTransparentColorSet) return FTransparentColor;
    if (GetEmpty()) return clNone;
    return GetPixel(0, FHeight - 1);
}

void TBitmap::SetTransparentColor(TColor value) {
    FTransparentColor = value;
    FTransparentColorSet = true;
    Changed();
}

std::uint8_t* TBitmap::ScanLine(int y) {
    // Unlike GetPixel and SetPixel, which ignore bad coordinates, this throws on a bad row.
    if (y < 0 || y >= FHeight) throw EInvalidGraphicOperation("Scan line index out of range");
    return FBits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FRowSize);
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
    if (y < 0 || y >= FHeight) throw EInvalidGraphicOperation("Scan line index out of range");
    return FBits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FRowSize);
}

TColor TBitmap::GetPixel(int x, int y) const {
    // Coordinates outside the bitmap give clNone rather than an error.
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return clNone;
    const std::uint8_t* row = ScanLine(y);
    TBgra c{};
    // Read just the one pixel: shift the row start so pixel x comes first where bytes allow.
    switch (Layout(FPixelFormat)) {
        case pf1bit:
        case pf4bit: {
            // Pixels smaller than a byte cannot be reached by a byte offset, so the row is decoded
            // from its start up to pixel x.
            std::vector<TBgra> all(static_cast<std::size_t>(x + 1));
            ReadRow(FPixelFormat, row, x + 1, EntriesOf(FPalette.get()), all.data());
            c = all.back();
            break;
        }
        default:
            // Whole-byte pixels start at x * bits / 8: for example 2x for 15-bit and 16-bit, 3x
            // for 24-bit and 4x for 32-bit.
            ReadRow(FPixelFormat,
                    row + static_cast<std::ptrdiff_t>(x) * BitsPerPixel(FPixelFormat) / 8, 1,
                    EntriesOf(FPalette.get()), &c);
            break;
    }
    return RGB(c.r, c.g, c.b);
}

void TBitmap::SetPixel(int x, int y, TColor color) {
    // Writes outside the bitmap are ignored without an error.
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
    const TBgra c{static_cast<std::uint8_t>(GetBValue(color)),
                  static_cast<std::uint8_t>(GetGValue(color)),
                  static_cast<std::uint8_t>(GetRValue(color)), 0};
    std::uint8_t* row = ScanLine(y);
    if (IsPaletteFormat(FPixelFormat)) {
        // A quantizer is built on each call, so its colour cache does not carry over between
        // pixels.
        TQuantizer q(EntriesOf(FPalette.get()), 1 << BitsPerPixel(FPixelFormat));
        std::vector<TBgra> all(static_cast<std::size_t>(FWidth));
        ReadRow(FPixelFormat, row, FWidth, EntriesOf(FPalette.get()), all.data());
        // Rewrite only pixel x: re-quantize the whole row keeps others, since their colours are
        // palette entries already.
        all[static_cast<std::size_t>(x)] = c;
        WriteRow(FPixelFormat, row, FWidth, all.data(), &q);
    } else {
        WriteRow(FPixelFormat,
                 row + static_cast<std::ptrdiff_t>(x) * BitsPerPixel(FPixelFormat) / 8, 1, &c,
                 nullptr);
    }
}

// Copies the pixels and takes a separate copy of the palette. The canvas and PaletteModified are
// left as they were, and Changed is left to the caller.
void TBitmap::CopyFrom(const TBitmap& source) {
    if (&source == this) return;
    FBits = source.FBits;
    FWidth = source.FWidth;
    FHeight = source.FHeight;
    FRowSize = source.FRowSize;
    FPixelFormat = source.FPixelFormat;
    FPalette = CopyPalette(source.FPalette.get());
    FTransparent = source.FTransparent;
    FTransparentColor = source.FTransparentColor;
    FTransparentColorSet = source.FTransparentColorSet;
}

void TBitmap::Swap(TBitmap& other) {
    if (&other == this) return;
    std::swap(FBits, other.FBits);
    std::swap(FWidth, other.FWidth);
    std::swap(FHeight, other.FHeight);
    std::swap(FRowSize, other.FRowSize);
    std::swap(FPixelFormat, other.FPixelFormat);
    std::swap(FPalette, other.FPalette);
    std::swap(FTransparent, other.FTransparent);
    std::swap(FTransparentColor, other.FTransparentColor);
    std::swap(FTransparentColorSet, other.FTransparentColorSet);
    // Both palettes have changed hands, so both bitmaps are flagged and both notify their
    // observers.
    PaletteModified = other.PaletteModified = true;
    Changed();
    other.Changed();
}

void TBitmap::Assign(const TGraphic* source) {
    if (!source) {
        // A null source empties the bitmap but keeps its pixel format.
        Reallocate(0, 0, FPixelFormat, false);
        FPalette.reset();
        Changed();
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        CopyFrom(*bitmap);
        PaletteModified = true;
        Changed();
        return;
    }
    // Graphics that are not bitmaps are handled by the base class.
    TGraphic::Assign(source);
}

void TBitmap::LoadFromStream(TStream& stream) {
    // Reads from the current stream position to the end, so a BMP embedded after other data loads
    // from where the stream stands.
    const std::int64_t start = stream.GetPosition();
    const std::int64_t size = stream.GetSize() - start;
    // A BMP of the largest bitmap we accept is about 1 GiB; anything larger is not ours to read.
    if (size <= 0 || size > (kMaxBitmapPixels * 4 + (1 << 20)))
        throw EInvalidGraphic("Bitmap image is not valid");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    stream.ReadBuffer(bytes.data(), size);
    ReadBmpFile(bytes, *this);
    Changed();
}

void TBitmap::SaveToStream(TStream& stream) {
    WriteBmpFile(*this, stream);
}

void TBitmap::LoadFromClipboardFormat(TClipboardFormat format, const TBitmapHandle* data,
                                      const TLogPalette*) {
    if (format != CF_BITMAP || !data) throw EInvalidGraphic("Unsupported clipboard format");
    // The pixel data must hold at least width * height * 4 bytes. Each row is read as width TBgra
    // values, top row first.
    if (data->Width < 0 || data->Height < 0 ||
        static_cast<std::int64_t>(data->Pixels.size()) <
            std::int64_t{data->Width} * data->Height * 4)
        throw EInvalidGraphic("Bitmap image is not valid");
    // Without alpha, the 24-bit WriteRow keeps blue, green and red and drops the fourth byte.
    const TPixelFormat pixelFormat = data->HasAlpha ? pf32bit : pf24bit;
    Reallocate(data->Width, data->Height, pixelFormat, false);
    FPalette.reset();
    for (int y = 0; y < FHeight; ++y) {
        const auto* in = reinterpret_cast<const TBgra*>(data->Pixels.data() +
                                                        static_cast<std::size_t>(y) *
                                                            static_cast<std::size_t>(FWidth) * 4);
        WriteRow(pixelFormat, ScanLine(y), FWidth, in, nullptr);
    }
    Changed();
}

void TBitmap::SaveToClipboardFormat(TClipboardFormat& format, HBITMAP& data,
                                    HPALETTE& palette) const {
    format = CF_BITMAP;
    auto handle = std::make_unique<TBitmapHandle>();
    handle->Width = FWidth;
    handle->Height = FHeight;
    handle->Pixels.resize(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight) * 4);
    for (int y = 0; y < FHeight; ++y) {
        auto* out = reinterpret_cast<TBgra*>(handle->Pixels.data() +
                                             static_cast<std::size_t>(y) *
                                                 static_cast<std::size_t>(FWidth) * 4);
        ReadRow(FPixelFormat, ScanLine(y), FWidth, EntriesOf(FPalette.get()), out);
        // The clipboard copy is fully opaque, even for 32-bit bitmaps whose stored alpha is
        // different.
        for (int x = 0; x < FWidth; ++x) out[x].a = 255;
    }
    data = std::move(handle);
    // The caller receives its own copy of the palette; none is made when the bitmap has no
    // palette.
    palette = CopyPalette(FPalette.get());
}

TCanvas& TBitmap::Canvas() {
    // Created on first use and bound to this bitmap; later calls return the same canvas.
    if (!FCanvas) FCanvas = std::make_unique<TCanvas>(*this);
    return *FCanvas;
}

void TCanvas::StretchDraw(const TRect& rect, const TGraphic& graphic) {
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic)) {
        QtBridge::StretchDraw(FBitmap, rect, *bitmap);
        return;
    }
    // Any other graphic is first converted into a temporary bitmap through Assign and then drawn.
    TBitmap copy;
    copy.Assign(&graphic);
    QtBridge::StretchDraw(FBitmap, rect, copy);
}
