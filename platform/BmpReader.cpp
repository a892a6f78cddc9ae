#include "BmpReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "Palette.h"

namespace {

constexpr std::int64_t kFileHeaderSize = 14;
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

[[noreturn]] void Invalid(const char* reason) {
    throw EInvalidGraphic(std::string("Bitmap image is not valid: ") + reason);
}

struct TBmpHeader {
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, always positive
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = kRgb;
    std::int64_t colors = 0;                // palette entries in the file
    int entrySize = 4;                      // bytes per palette entry
    std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    std::int64_t paletteAt = 0;
    std::int64_t pixelsAt = 0;
};

class TBytes {
  public:
    explicit TBytes(std::span<const std::uint8_t> data) : FData(data) {}
    std::int64_t Size() const { return static_cast<std::int64_t>(FData.size()); }
    std::uint32_t U16(std::int64_t at) const {
        return FData[static_cast<std::size_t>(at)] |
               (std::uint32_t{FData[static_cast<std::size_t>(at + 1)]} << 8);
    }
    std::uint32_t U32(std::int64_t at) const { return U16(at) | (U16(at + 2) << 16); }
    const std::uint8_t* At(std::int64_t at) const { return FData.data() + at; }

  private:
    std::span<const std::uint8_t> FData;
};

// Every size check happens here, in 64 bits, before the caller takes any memory.
TBmpHeader ReadHeader(const TBytes& in) {
    if (in.Size() < kFileHeaderSize + 4 || *in.At(0) != 'B' || *in.At(1) != 'M')
        Invalid("no BMP signature");
    TBmpHeader h;
    const std::int64_t offBits = in.U32(10);
    h.headerSize = in.U32(14);
    switch (h.headerSize) {
        case 12:
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            break;
        default:
            Invalid("unknown header size");
    }
    if (in.Size() < kFileHeaderSize + h.headerSize) Invalid("the file ends inside its header");
    std::uint32_t planes = 0;
    if (h.headerSize == 12) {
        h.width = in.U16(18);
        h.height = in.U16(20);
        planes = in.U16(22);
        h.bits = static_cast<int>(in.U16(24));
        h.entrySize = 3;
    } else {
        h.width = static_cast<std::int32_t>(in.U32(18));
        h.height = static_cast<std::int32_t>(in.U32(22));
        planes = in.U16(26);
        h.bits = static_cast<int>(in.U16(28));
        if (h.headerSize >= 40) {
            h.compression = in.U32(30);
            h.colors = in.U32(46);
        }
    }
    if (h.height < 0) {
        h.topDown = true;
        h.height = -h.height;
    }
    if (planes != 1) Invalid("more than one plane");
    switch (h.bits) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            Invalid("unsupported bit count");
    }
    const bool supported =
        h.compression == kRgb || (h.compression == kRle8 && h.bits == 8) ||
        (h.compression == kRle4 && h.bits == 4) ||
        // The 64-byte header is the one whose compression 3 means something else.
        (h.compression == kBitFields && (h.bits == 16 || h.bits == 32) && h.headerSize != 64);
    if (!supported) Invalid("unsupported compression");
    if (h.width <= 0 || h.height <= 0) Invalid("empty picture");
    CheckBitmapPixels(h.width, h.height);

    h.paletteAt = kFileHeaderSize + h.headerSize;
    if (h.compression == kBitFields) {
        // From the 52-byte header on the masks are part of it; the 40-byte one is followed by
        // them.
        if (h.headerSize == 40) h.paletteAt += 12;
        if (in.Size() < kFileHeaderSize + 52) Invalid("the file ends inside its colour masks");
        for (int i = 0; i < 3; ++i) h.masks[i] = in.U32(54 + 4 * i);
        if (h.headerSize >= 56) h.masks[3] = in.U32(66);
    }
    if (h.bits <= 8) {
        if (h.colors > 256) Invalid("more than 256 palette entries");
        if (h.colors == 0) h.colors = std::int64_t{1} << h.bits;
    } else {
        h.colors = 0;  // an optional table for other devices; the pixels do not use it
    }
    const std::int64_t paletteEnd = h.paletteAt + h.colors * h.entrySize;
    if (paletteEnd > in.Size()) Invalid("the file ends inside its palette");
    // Writers that leave the offset at zero (or inside the header) mean "right after it".
    h.pixelsAt = std::max(offBits, paletteEnd);
    if (h.pixelsAt > in.Size()) Invalid("its pixel data starts past the end of the file");
    if (h.compression == kRgb || h.compression == kBitFields) {
        const std::int64_t rowBytes = GetLineSize64(h.width, h.bits);
        if (rowBytes * h.height > in.Size() - h.pixelsAt)
            Invalid("the file ends before its pixel data does");
    }
    return h;
}

HPALETTE PaletteOf(const TBytes& in, const TBmpHeader& h) {
    std::vector<TPaletteEntry> entries;
    const std::int64_t used = std::min<std::int64_t>(h.colors, std::int64_t{1} << h.bits);
    for (std::int64_t i = 0; i < used; ++i) {
        const std::uint8_t* e = in.At(h.paletteAt + i * h.entrySize);
        entries.push_back({e[2], e[1], e[0], 0});
    }
    return CreatePalette(entries);
}

int RowOf(const TBmpHeader& h, std::int64_t fileRow) {
    return static_cast<int>(h.topDown ? fileRow : h.height - 1 - fileRow);
}

// A sample of mask's width scaled to 8 bits by repeating its bits, as the bitmap's own 5- and
// 6-bit formats do.
struct TChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit TChannel(std::uint32_t m) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        bits = std::bit_width(m >> shift);
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        if (bits == 0) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        std::uint32_t out = 0;
        int filled = 0;
        while (filled < 8) {
            out = (out << bits) | v;
            filled += bits;
        }
        return static_cast<std::uint8_t>(out >> (filled - 8));
    }
};

void ReadUncompressed(const TBytes& in, const TBmpHeader& h, TBitmap& bitmap) {
    const std::int64_t rowBytes = GetLineSize64(h.width, h.bits);
    const auto width = static_cast<int>(h.width);
    const auto height = static_cast<int>(h.height);
    const std::uint32_t* m = h.masks;
    TPixelFormat format = pf24bit;
    bool direct = true;  // rows copy as they are
    bool keepAlpha = false;
    switch (h.bits) {
        case 1:
            format = pf1bit;
            break;
        case 4:
            format = pf4bit;
            break;
        case 8:
            format = pf8bit;
            break;
        case 16:
            format = pf15bit;
            if (h.compression == kBitFields) {
                if (m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F)
                    format = pf16bit;
                else if (!(m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F))
                    format = pf24bit, direct = false;
            }
            break;
        case 24:
            format = pf24bit;
            break;
        default:
            format = pf32bit;
            if (h.compression == kBitFields) {
                if (m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF &&
                    (m[3] == 0 || m[3] == 0xFF000000))
                    keepAlpha = m[3] != 0;
                else
                    direct = false;
            }
            break;
    }
    bitmap.SetPixelFormat(format);
    if (h.bits <= 8) bitmap.SetPalette(PaletteOf(in, h));
    bitmap.SetSize(width, height);
    const auto copy = static_cast<std::size_t>(std::min<std::int64_t>(rowBytes, bitmap.RowSize()));
    const TChannel red(m[0]), green(m[1]), blue(m[2]), alpha(m[3]);
    for (std::int64_t i = 0; i < h.height; ++i) {
        const std::uint8_t* src = in.At(h.pixelsAt + i * rowBytes);
        std::uint8_t* dst = bitmap.ScanLine(RowOf(h, i));
        if (direct) {
            std::memcpy(dst, src, copy);
            // The fourth byte of a plain 32-bit file is unused; a bitmap reads it as alpha.
            if (h.bits == 32 && !keepAlpha)
                for (int x = 0; x < width; ++x) dst[4 * x + 3] = 0;
            continue;
        }
        const int step = h.bits / 8;
        for (int x = 0; x < width; ++x, src += step) {
            const std::uint32_t px =
                step == 2 ? std::uint32_t{src[0]} | (std::uint32_t{src[1]} << 8)
                          : std::uint32_t{src[0]} | (std::uint32_t{src[1]} << 8) |
                                (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[3]} << 24);
            *dst++ = blue(px);
            *dst++ = green(px);
            *dst++ = red(px);
            if (format == pf32bit) *dst++ = alpha(px);
        }
    }
}

// Expands an RLE8 or RLE4 stream. The rows start at index 0 so that whatever the stream skips
// is defined; runs and literal groups are clipped to the picture, and a stream that ends early
// leaves the rest at index 0.
void ReadRle(const TBytes& in, const TBmpHeader& h, TBitmap& bitmap) {
    const bool four = h.compression == kRle4;
    bitmap.SetPixelFormat(four ? pf4bit : pf8bit);
    bitmap.SetPalette(PaletteOf(in, h));
    bitmap.SetSize(static_cast<int>(h.width), static_cast<int>(h.height));
    // The rows are one block, top row first; one pass clears them however many there are.
    std::memset(
        bitmap.ScanLine(0), 0,
        static_cast<std::size_t>(bitmap.RowSize()) * static_cast<std::size_t>(bitmap.GetHeight()));

    std::int64_t x = 0, y = 0;  // y counts rows in file order
    std::uint8_t* row = bitmap.ScanLine(RowOf(h, 0));
    auto put = [&](std::uint8_t index) {
        if (x < h.width) {
            if (!four) {
                row[x] = index;
            } else {
                std::uint8_t& b = row[x / 2];
                b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | index)
                            : static_cast<std::uint8_t>((b & 0x0F) | (index << 4));
            }
        }
        ++x;
    };
    auto moveTo = [&](std::int64_t nx, std::int64_t ny) {
        x = std::min(nx, h.width);
        y = ny;
        if (y < h.height) row = bitmap.ScanLine(RowOf(h, y));
    };
    std::int64_t at = h.pixelsAt;
    const std::int64_t end = in.Size();
    while (y < h.height && at + 2 <= end) {
        const std::uint32_t count = *in.At(at), value = *in.At(at + 1);
        at += 2;
        if (count > 0) {
            // Past the right edge a run only moves x; cap it so the loop is bounded by the width.
            const std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::int64_t>(count, std::max<std::int64_t>(h.width - x, 0)));
            for (std::uint32_t i = 0; i < n; ++i)
                put(four ? static_cast<std::uint8_t>((i & 1) ? value & 0x0F : value >> 4)
                         : static_cast<std::uint8_t>(value));
            x = std::min(x + (count - n), h.width);
            continue;
        }
        switch (value) {
            case 0:  // end of line
                moveTo(0, y + 1);
                break;
            case 1:  // end of picture
                return;
            case 2:  // jump right and down
                if (at + 2 > end) return;
                moveTo(x + *in.At(at), y + *in.At(at + 1));
                at += 2;
                break;
            default: {  // a group of literal pixels, padded to a 16-bit boundary
                const std::int64_t bytes = four ? (value + 1) / 2 : value;
                const std::int64_t available = std::min(bytes, end - at);
                for (std::uint32_t i = 0; i < value; ++i) {
                    const std::int64_t byte = four ? i / 2 : i;
                    if (byte >= available || x >= h.width) break;
                    const std::uint8_t b = *in.At(at + byte);
                    put(four ? static_cast<std::uint8_t>((i & 1) ? b & 0x0F : b >> 4) : b);
                }
                at += bytes + (bytes & 1);
                break;
            }
        }
    }
}

}  // namespace

void ReadBmpFile(std::span<const std::uint8_t> data, TBitmap& bitmap) {
    const TBytes in(data);
    const TBmpHeader h = ReadHeader(in);
    bitmap.Assign(nullptr);
    if (h.compression == kRle8 || h.compression == kRle4)
        ReadRle(in, h, bitmap);
    else
        ReadUncompressed(in, h, bitmap);
}
