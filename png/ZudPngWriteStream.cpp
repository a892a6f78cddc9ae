#include "ZudPngWriteStream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "Adam7.h"
#include "Palette.h"
#include "PngChunks.h"
#include "ScopeExit.h"
#include "ZlibDeflate.h"
#include "ZudPixelFormat.h"

namespace {
void PutBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void PutBE16(std::uint8_t* p, int v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// The progress scale of a save: the signature and the chunks before the image count as ten
// units over 30 % of it (0 to 29), the rows take the rest.
constexpr int kChunkPhaseUnits = 10;
constexpr int kChunkPhaseShare = 30;

int DeflateLevel(TZUDPNGCompressLevel level) {
    switch (level) {
        case TZUDPNGCompressLevel::gplNone:
            return 0;
        case TZUDPNGCompressLevel::gplSpeed:
            return 1;
        case TZUDPNGCompressLevel::gplBest:
            return 9;
        default:
            return Z_DEFAULT_COMPRESSION;
    }
}

// Blue-green-red pixels Step bytes apart to red-green-blue, one 32-bit word a pixel: the
// byte-swapped word shifted down holds red, green, blue in its low three bytes. Reads and
// writes 4 bytes a pixel, so the caller leaves room for the byte after the last one.
template <std::size_t Step>
void SwapToRgb(const std::uint8_t* s, std::uint8_t* out, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t v;
        std::memcpy(&v, s + Step * i, 4);
        v = __builtin_bswap32(v) >> 8;
        std::memcpy(out + 3 * i, &v, 4);
    }
}
}  // namespace

TZUDPNGWriteStream::TZUDPNGWriteStream() = default;

TZUDPNGWriteStream::~TZUDPNGWriteStream() = default;

void TZUDPNGWriteStream::SetIDATSize(int value) {
    if (value < 256 || value > 100000)
        throw EZUDPNG("Write PNG Param: Err IDAT Size(min:256  max:100000)");
    FIDATSize = value;
}

void TZUDPNGWriteStream::WriteStream() {
    FAlphaSource = nullptr;
    FAlphaOutput = false;
    FGrayOutput = false;
    TBitmap& bitmap = Graphic();
    FSource = &bitmap;
    FConverted.reset();
    // 5- and 6-bit samples have no PNG form of their own; they are written as 8-bit truecolour.
    if (bitmap.GetPixelFormat() == pf15bit || bitmap.GetPixelFormat() == pf16bit) {
        FConverted = std::make_unique<TBitmap>();
        FConverted->Assign(&bitmap);
        FConverted->SetPixelFormat(pf24bit);
        FSource = FConverted.get();
    }
    FSourceBitCount = ZUDBitCount(FSource->GetPixelFormat());
    FSourceLineSize = static_cast<std::size_t>(GetLineSize64(FSource->GetWidth(), FSourceBitCount));
    FInfo.SourceBitCount = FSourceBitCount;

    const auto* mask = dynamic_cast<const TBitmap*>(AlphaMask);
    if (mask && mask != &bitmap && !mask->GetEmpty() && mask->GetWidth() == bitmap.GetWidth() &&
        mask->GetHeight() == bitmap.GetHeight() && mask->GetPixelFormat() == pf8bit)
        FAlphaSource = mask;

    StartCallBack();
    SetCallBackParam(TZUDProgressMode::pmCount, kChunkPhaseUnits, kChunkPhaseShare);
    WriteByte(kPngSignature);
    WriteIHDR();
    WritetExt();
    WritetpNg();
    WritegAMA();
    WritesBIT();
    WritePLTE();
    WritebKGD();
    WritetRNS();
    WritepHYs();
    DoCallBack(kChunkPhaseUnits);
    if (!Stopped()) WriteImage();
    if (!Stopped()) {
        WriteChunk(kIEND, {});
        EndCallBack();
    }
    FConverted.reset();
}

void TZUDPNGWriteStream::WriteChunk(std::uint32_t type, std::span<const std::uint8_t> data) {
    std::uint8_t typeBytes[4];
    PutBE32(typeBytes, type);
    WriteMDWord(static_cast<std::uint32_t>(data.size()));
    WriteMDWord(type);
    if (!data.empty()) WriteByte(data);
    uLong crc = crc32(0, nullptr, 0);
    crc = crc32(crc, typeBytes, 4);
    if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());
    WriteMDWord(static_cast<std::uint32_t>(crc));
}

void TZUDPNGWriteStream::WriteIHDR() {
    int depth = 8, colourType = 2;
    if (FSourceBitCount <= 8) {
        depth = FSourceBitCount;
        FPixelBits = FSourceBitCount;
        if (!GrayScale) {
            colourType = 3;
        } else if (FSourceBitCount == 8 && FAlphaSource) {
            colourType = 4;
            FPixelBits = 16;
        } else {
            colourType = 0;
        }
    } else {
        colourType = FAlphaSource ? 6 : 2;
        FPixelBits = FAlphaSource ? 32 : 24;
    }
    FGrayOutput = colourType == 0 || colourType == 4;
    FAlphaOutput = colourType == 4 || colourType == 6;
    FInfo.PixelBits = FPixelBits;

    std::uint8_t data[13];
    PutBE32(data, static_cast<std::uint32_t>(FSource->GetWidth()));
    PutBE32(data + 4, static_cast<std::uint32_t>(FSource->GetHeight()));
    data[8] = static_cast<std::uint8_t>(depth);
    data[9] = static_cast<std::uint8_t>(colourType);
    data[10] = 0;
    data[11] = 0;
    data[12] = InterlaceType == TZUDPNGInterlaceType::gptAdam7 ? 1 : 0;
    WriteChunk(kIHDR, data);
}

void TZUDPNGWriteStream::WritetExt() {
    if (Comment.empty()) return;
    static constexpr char kKeyword[] = "Comment";  // with its terminating zero, the separator
    std::vector<std::uint8_t> data(kKeyword, kKeyword + sizeof kKeyword);
    data.insert(data.end(), Comment.begin(), Comment.end());
    WriteChunk(ktEXt, data);
}

void TZUDPNGWriteStream::WritetpNg() {
    std::uint8_t data[32] = {};
    PutBE32(data, kTpNgTag);
    data[4] = (!Password.empty() && OnEncode) ? 1 : 0;
    WriteChunk(ktpNg, data);
}

void TZUDPNGWriteStream::WritegAMA() {
    if (!(Gamma > 0)) return;
    const double scaled = std::min(Gamma * 100000.0, 4294967295.0);
    std::uint8_t data[4];
    PutBE32(data, static_cast<std::uint32_t>(scaled));
    WriteChunk(kgAMA, data);
}

void TZUDPNGWriteStream::WritesBIT() {
    if (static_cast<std::int32_t>(SignificantBits) <= 0 || FGrayOutput) return;
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(SignificantBits),
                                  static_cast<std::uint8_t>(SignificantBits >> 8),
                                  static_cast<std::uint8_t>(SignificantBits >> 16),
                                  static_cast<std::uint8_t>(SignificantBits >> 24)};
    WriteChunk(ksBIT, std::span(data, FAlphaOutput ? 4 : 3));
}

void TZUDPNGWriteStream::WritePLTE() {
    // Gray pictures carry their levels in the pixels; PLTE is not allowed beside colour types 0
    // and 4 (ISO/IEC 15948, 11.2.3), so only palette pictures write one.
    if (FGrayOutput || FSourceBitCount > 8) return;
    std::array<TRGBQuad, 256> table{};
    const int count = GetPaletteColorTable(FSource->GetPalette(), table.data());
    if (count <= 0) return;
    std::vector<std::uint8_t> data;
    data.reserve(static_cast<std::size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        const TRGBQuad& q = table[static_cast<std::size_t>(i)];
        data.insert(data.end(), {q.rgbRed, q.rgbGreen, q.rgbBlue});
    }
    WriteChunk(kPLTE, data);
}

int TZUDPNGWriteStream::PaletteIndexOf(TColor color) const {
    const TLogPalette* palette = FSource->GetPalette();
    // A colour in palette-index form names its entry directly.
    if ((color >> 24) == 1) {
        const int index = color & 0xFFFF;
        return palette && index < static_cast<int>(palette->Entries.size()) ? index : -1;
    }
    return GetNearestPaletteIndex(palette, color & 0xFFFFFF);
}

void TZUDPNGWriteStream::WritebKGD() {
    if (BGColor == clNone) return;
    if (FSourceBitCount <= 8) {
        // Without a palette there is no index to name; a gray level of -1 would be out of range.
        const int index = PaletteIndexOf(BGColor);
        if (index < 0) return;
        if (FGrayOutput) {
            std::uint8_t data[2];
            PutBE16(data, index);
            WriteChunk(kbKGD, data);
        } else {
            const std::uint8_t data[1] = {static_cast<std::uint8_t>(index)};
            WriteChunk(kbKGD, data);
        }
        return;
    }
    std::uint8_t data[6];
    PutBE16(data, GetRValue(BGColor));
    PutBE16(data + 2, GetGValue(BGColor));
    PutBE16(data + 4, GetBValue(BGColor));
    WriteChunk(kbKGD, data);
}

void TZUDPNGWriteStream::WritetRNS() {
    if (FAlphaOutput) return;
    const TColor color = FSource->GetTransparent() ? FSource->GetTransparentColor() : TransColor;
    if (color == clNone) return;
    if (FSourceBitCount <= 8) {
        const int index = PaletteIndexOf(color);
        if (index < 0) return;
        if (FGrayOutput) {
            std::uint8_t data[2];
            PutBE16(data, index);
            WriteChunk(ktRNS, data);
        } else {
            std::vector<std::uint8_t> data(static_cast<std::size_t>(index) + 1, 255);
            data.back() = 0;
            WriteChunk(ktRNS, data);
        }
        return;
    }
    const TColor rgb = color & 0xFFFFFF;
    std::uint8_t data[6];
    PutBE16(data, GetRValue(rgb));
    PutBE16(data + 2, GetGValue(rgb));
    PutBE16(data + 4, GetBValue(rgb));
    WriteChunk(ktRNS, data);
}

void TZUDPNGWriteStream::WritepHYs() {
    if (XPixelsPerUnit <= 0 || YPixelsPerUnit <= 0) return;
    std::int64_t x = XPixelsPerUnit, y = YPixelsPerUnit;
    std::uint8_t unit = UnitSpecifier == TZUDPNGUnitSpecifier::gpuAspect ? 0 : 1;
    if (UnitSpecifier == TZUDPNGUnitSpecifier::gpuInch) {
        // Pixels per inch to pixels per metre, truncated: 72 -> 2834, 300 -> 11811.
        x = static_cast<std::int64_t>(static_cast<double>(x) * 100 / 254 * 100);
        y = static_cast<std::int64_t>(static_cast<double>(y) * 100 / 254 * 100);
        unit = 1;
    }
    std::uint8_t data[9];
    PutBE32(data, static_cast<std::uint32_t>(x));
    PutBE32(data + 4, static_cast<std::uint32_t>(y));
    data[8] = unit;
    WriteChunk(kpHYs, data);
}

int TZUDPNGWriteStream::IDATProc(TZUDZLIBInfo& info) {
    const auto used = static_cast<std::size_t>(info.bufferSize) - info.stream.avail_out;
    WriteChunk(kIDAT, std::span<const std::uint8_t>(info.buffer, used));
    return 0;
}

void TZUDPNGWriteStream::GetBufMem() {
    FreeBufMem();
    // In 64 bits: a picture within the bitmap size cap can still have rows whose bit count
    // passes 2^32 (2^27 pixels of 32 bits).
    const auto line = static_cast<std::size_t>(GetLineSize64(FSource->GetWidth(), FPixelBits) + 4);
    // Words, so the histogram at the end is aligned; line is a multiple of 4 bytes.
    FBufMem.assign((4 * line + 1024) / 4, 0);
    auto* base = reinterpret_cast<std::uint8_t*>(FBufMem.data());
    FInfo.CurRow = base;
    FInfo.PrevRow = base + line;
    FInfo.OutputRow = base + 2 * line;
    FInfo.CandidateRow = base + 3 * line;
    FInfo.Histogram = FBufMem.data() + line;
}

void TZUDPNGWriteStream::FreeBufMem() {
    FBufMem = {};
    FInfo.CurRow = FInfo.PrevRow = FInfo.OutputRow = FInfo.CandidateRow = nullptr;
    FInfo.Histogram = nullptr;
}

void TZUDPNGWriteStream::GetLinePixels(const std::uint8_t* src, const std::uint8_t* mask) {
    std::uint8_t* out = FInfo.CurRow;
    const int w = FPassWidth;
    const auto x0 = static_cast<std::size_t>(FPassXPx);
    const auto dx = static_cast<std::size_t>(FPassDXPx);
    const auto count = static_cast<std::size_t>(w);
    switch (FSourceBitCount) {
        case 1:
            if (FOnePass) {
                std::memcpy(out, src, FSourceLineSize);
                return;
            }
            std::memset(out, 0, (count + 7) / 8);
            for (std::size_t i = 0, x = x0; i < count; ++i, x += dx)
                if ((static_cast<unsigned>(src[x >> 3]) >> (7 - (x & 7))) & 1u)
                    out[i >> 3] = static_cast<std::uint8_t>(out[i >> 3] | BitROr[i & 7]);
            return;
        case 4:
            if (FOnePass) {
                std::memcpy(out, src, FSourceLineSize);
                return;
            }
            std::memset(out, 0, (count + 1) / 2);
            for (std::size_t i = 0, x = x0; i < count; ++i, x += dx) {
                const unsigned nibble = (x & 1) ? src[x >> 1] & 0x0Fu : src[x >> 1] >> 4;
                out[i >> 1] =
                    static_cast<std::uint8_t>(out[i >> 1] | (i & 1 ? nibble : nibble << 4));
            }
            return;
        case 8:
            if (!mask) {
                if (FOnePass)
                    std::memcpy(out, src, FSourceLineSize);
                else
                    for (std::size_t i = 0, x = x0; i < count; ++i, x += dx) out[i] = src[x];
                return;
            }
            for (std::size_t i = 0, x = x0; i < count; ++i, x += dx) {
                out[2 * i] = src[x];
                out[2 * i + 1] = static_cast<std::uint8_t>(~mask[x]);
            }
            return;
        default: {
            const std::size_t step = FSourceBitCount == 32 ? 4 : 3;
            if (dx == 1 && !mask && count > 0) {
                // The common save, a word a pixel. The fourth byte stored lands in the next
                // pixel or the row buffer's slack; the last 24-bit pixel is copied bytewise so
                // the read stays inside the bitmap row.
                const std::uint8_t* s = src + x0 * step;
                if (step == 4) {
                    SwapToRgb<4>(s, out, count);
                } else {
                    SwapToRgb<3>(s, out, count - 1);
                    const std::uint8_t* last = s + 3 * (count - 1);
                    out[3 * count - 3] = last[2];
                    out[3 * count - 2] = last[1];
                    out[3 * count - 1] = last[0];
                }
                return;
            }
            const std::uint8_t* s = src + x0 * step;
            const std::size_t stride = dx * step;
            if (mask) {
                const std::uint8_t* m = mask + x0;
                for (std::size_t i = 0; i < count; ++i, s += stride, m += dx, out += 4) {
                    out[0] = s[2];
                    out[1] = s[1];
                    out[2] = s[0];
                    out[3] = static_cast<std::uint8_t>(~*m);
                }
            } else {
                for (std::size_t i = 0; i < count; ++i, s += stride, out += 3) {
                    out[0] = s[2];
                    out[1] = s[1];
                    out[2] = s[0];
                }
            }
            return;
        }
    }
}

void TZUDPNGWriteStream::WriteImage() {
    GetBufMem();
    const TScopeExit freeRows([this] { FreeBufMem(); });
    // A stream that failed to set up makes the first row write fail, which reports it.
    TZUDZLIBDeflate deflater(
        this, [this](TZUDZLIBInfo& info) { return IDATProc(info); }, DeflateLevel(CompressLevel),
        FIDATSize);
    FInfo.FilterType = static_cast<std::uint8_t>(FilterType);

    const int w = FSource->GetWidth(), h = FSource->GetHeight();
    const bool adam7 = InterlaceType == TZUDPNGInterlaceType::gptAdam7;
    // Passes skipped for a narrow picture still count in the total, so such a picture's last
    // report before the end stays below 99.
    SetCallBackParam(TZUDProgressMode::pmCount, TotalRowCount(adam7 ? 1 : 0, h),
                     kProgressRestShare);
    const bool encodeRows = !Password.empty() && static_cast<bool>(OnEncode);
    // Rows that are never filtered are built straight behind the output row's type byte, which
    // saves copying every row; no row needs the one above it then.
    const bool inPlace =
        FilterType == TZUDPNGFilterType::gpfNone ||
        static_cast<int>(FilterType) > static_cast<int>(TZUDPNGFilterType::gpfPaeth);
    int d = 1;
    bool stop = false;
    for (int pass = 0; pass < (adam7 ? 7 : 1) && !stop; ++pass) {
        const TAdam7Pass geometry = adam7 ? kAdam7[pass] : TAdam7Pass{0, 1, 0, 1};
        FPassWidth = adam7 ? Adam7PassWidth(pass, w) : w;
        const int rows = adam7 ? Adam7PassHeight(pass, h) : h;
        if (FPassWidth == 0 || rows == 0) continue;
        FPassXPx = geometry.XStart;
        FPassDXPx = geometry.XStep;
        FOnePass = !adam7;
        FInfo.RowBytes =
            static_cast<int>((static_cast<std::int64_t>(FPassWidth) * FPixelBits + 7) / 8 + 1);
        std::memset(FInfo.PrevRow, 0, static_cast<std::size_t>(FInfo.RowBytes));
        for (int k = 0; k < rows; ++k) {
            const int y = geometry.YStart + k * geometry.YStep;
            if (inPlace) FInfo.CurRow = FInfo.OutputRow + 1;
            GetLinePixels(FSource->ScanLine(y), FAlphaOutput ? FAlphaSource->ScanLine(y) : nullptr);
            if (encodeRows) OnEncode(this, FInfo.CurRow, FInfo.RowBytes - 1, d - 1, Password);
            if (png_write_line(deflater, FInfo) < 0)
                throw EZUDPNG("Write Image (PNG): Write Error");
            std::swap(FInfo.CurRow, FInfo.PrevRow);
            if (d % 4 == 2 || h < 4) DoCallBack(d);
            ++d;
            if (Stopped()) {
                stop = true;
                break;
            }
        }
    }
    // Only on the way out without an exception: the failed save is discarded anyway, and a
    // failing stream must not raise a second time from here.
    if (deflater.ZLIBEncodeFlush() < 0) throw EZUDPNG("Write Image (PNG): Write Error");
}
