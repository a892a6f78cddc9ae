#include "ZudPngReadStream.h"

#include <algorithm>
#include <cstring>

#include "Adam7.h"
#include "Palette.h"
#include "PassRows.h"
#include "RowSource.h"
#include "ScopeExit.h"
#include "ThreadBudget.h"

namespace {
constexpr const char* kReadError = "Read Image (PNG): Read Error";
// Deflate cannot expand one input bit into more than 516 output bytes (a 258-byte match coded
// in two bits), so an image needing more than this many bytes per input byte cannot be there.
constexpr std::int64_t kMaxInflateRatio = 1032;
// The progress scale of a load: the chunks before the image follow the data position over 30 %
// of it (0 to 29), the rows take 98 % of what is left (29 to 97), the chunks after the image the
// rest.
constexpr int kChunkPhaseShare = 30;
constexpr int kRowPhaseShare = 98;

// The passes the rows walk through, for a thread that inflates them ahead.
std::vector<TZUDPassPlan> PassPlan(TZUDPassRows rows) {
    std::vector<TZUDPassPlan> plan;
    while (rows.Next())
        if (rows.PassStarts())
            plan.push_back({rows.RowBytes(), static_cast<std::size_t>(rows.RowsLeftInPass())});
    return plan;
}

TColor EntryColor(const TRGBQuad& q) {
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}
bool IsPaletteIndex(TColor c) {
    return c != clNone && (static_cast<std::uint32_t>(c) >> 24) == 1;
}
}  // namespace

TZUDPNGReadStream::TZUDPNGReadStream() = default;
TZUDPNGReadStream::~TZUDPNGReadStream() = default;

void TZUDPNGReadStream::ReadStream() {
    const TScopeExit freeRows([this] { FreeBufMem(); });

    FAlphaMode = -1;
    if (FAlphaBitmap && FAlphaBitmap != FBitmap) FAlphaMode = 0;
    StartCallBack();
    SetCallBackParam(TZUDProgressMode::pmPosition, 0, kChunkPhaseShare);
    FAlpha = false;
    FGray = false;
    FInterlace = 0;
    FColorType = -1;
    FPassword.clear();
    FPaletteAlpha = false;
    FBGColor = clNone;
    FTransColor = clNone;
    FSigBits = 0;
    FAlphaTable.fill(255);

    std::uint8_t sig[8] = {};
    if (Remaining() < 8) throw EZUDPNG("PNG LoadStream: Not PNG Format");
    ReadByte(sig, 8);
    if (FEof || std::memcmp(sig, kPngSignature, 8) != 0)
        throw EZUDPNG("PNG LoadStream: Not PNG Format");

    ReadChunk();

    if (!FEof && !FStop && !FAlpha) {
        if (FTransColor != clNone) {
            FBitmap->SetTransparent(true);
            FBitmap->SetTransparentColor(FTransColor);
            if (IsPaletteIndex(FTransColor))
                FTransColor = EntryColor(FColorTable[static_cast<std::size_t>(FTransColor & 0xFF)]);
        }
        if (FPaletteAlpha && FAlphaMode != -1) ConvertPAlpha();
    }
    EndCallBack();
}

void TZUDPNGReadStream::ReadChunk() {
    while (!FEof && !FStop && !FChunks.Contains(pcIEND)) {
        const std::uint32_t length = ReadMDwordU();
        FChunkType = ReadMDwordU();
        if (FEof) break;
        // Lengths of 2^31 and more are outside the format. The image data of a file cut short
        // is a read error (the image data path finds it); any other chunk that runs past the
        // window is the file ending early. Nothing beyond the window is read or allocated.
        const bool imageData = FChunkType == kIDAT && !FChunks.Contains(pcIDAT);
        if (imageData && length >= 0x80000000u) throw EZUDPNG(kReadError);
        if (!imageData && (length >= 0x80000000u || length > Remaining())) {
            FEof = true;
            break;
        }
        FChunkRest = length;
        switch (FChunkType) {
            case kIHDR:
                ReadHeader();
                break;
            case kPLTE:
                if (FChunks.Contains(pcIHDR) && !FChunks.Contains(pcIDAT) &&
                    !FChunks.Contains(pcPLTE))
                    ReadPalette();
                break;
            case ktRNS:
                if (FChunks.Contains(pcIHDR) && !FChunks.Contains(pcIDAT) && !FAlpha)
                    ReadTransColor();
                break;
            case kbKGD:
                if (FChunks.Contains(pcIHDR)) ReadBGColor();
                break;
            case kgAMA:
                if (FChunks.Contains(pcIHDR) && !FChunks.Contains(pcIDAT) &&
                    !FChunks.Contains(pcPLTE))
                    ReadGamma();
                break;
            case ksBIT:
                if (FChunks.Contains(pcIHDR) && !FChunks.Contains(pcIDAT) &&
                    !FChunks.Contains(pcPLTE) && (FColorType == 2 || FColorType == 3))
                    ReadsBIT();
                break;
            case kpHYs:
                if (FChunks.Contains(pcIHDR) && !FChunks.Contains(pcIDAT)) ReadAspectData();
                break;
            case ktEXt:
                ReadText();
                break;
            case ktpNg:
                if (FChunks.Contains(pcIHDR) && !FChunks.Contains(pcIDAT) &&
                    !FChunks.Contains(pcTPNG))
                    ReadZUDData();
                break;
            case kIDAT:
                ReadImage();
                break;
            case kIEND:
                EndChunk();
                break;
            default:
                break;
        }
        if (FChunkRest > 0) SkipChunk();
        ReadMDwordU();  // the checksum, never verified
    }
}

void TZUDPNGReadStream::ReadHeader() {
    if (FChunks.Contains(pcIHDR)) throw EZUDPNG("Read Header(PNG): appear two IHDR");
    FWidth = ReadMDword();
    FHeight = ReadMDword();
    const int depth = Read1Byte();
    int colorType = Read1Byte() & 7;
    if (colorType == 1 || colorType == 5 || colorType == 7)
        throw EZUDPNG("Read Header(PNG): Error ColorType");
    if (colorType & 4) {
        FAlpha = true;
        colorType &= 3;
    }
    FColorType = colorType;
    int pixelBits = 0;
    switch (colorType) {
        case 0:
            if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
                throw EZUDPNG("Read Header(PNG): Error Bitdepth");
            if (FAlpha && depth < 8) throw EZUDPNG("Read Header(PNG): not Use AlphaChannel");
            FGray = true;
            FSourceBits = depth;
            FBitCount = depth == 1 ? 1 : depth <= 4 ? 4 : 8;
            pixelBits = FAlpha ? depth * 2 : depth;
            if (FAlpha)
                FConvert = depth == 8 ? ChangeGray8A : ChangeGray16A;
            else
                FConvert = depth == 2 ? Change2to4 : depth == 16 ? ChangeGray16 : ConvertNone;
            break;
        case 2:
            if (depth != 8 && depth != 16) throw EZUDPNG("Read Header(PNG): Error BitDepth");
            FSourceBits = depth * 3;
            FBitCount = 24;
            pixelBits = depth * (FAlpha ? 4 : 3);
            if (FAlpha)
                FConvert = depth == 8 ? RGBAtoBGRA32 : RGBAtoBGRA64;
            else
                FConvert = depth == 8 ? RGBtoBGR24 : RGBtoBGR48;
            break;
        default:
            if (depth != 1 && depth != 2 && depth != 4 && depth != 8)
                throw EZUDPNG("Read Header(PNG): Error BitDepth");
            FSourceBits = depth;
            FBitCount = depth == 1 ? 1 : depth <= 4 ? 4 : 8;
            pixelBits = depth;
            FConvert = depth == 2 ? Change2to4 : ConvertNone;
            break;
    }
    FZInfo.PixelBits = pixelBits;
    if (Read1Byte() >= 2) throw EZUDPNG("Read Header(PNG): not support Compression");
    if (Read1Byte() >= 2) throw EZUDPNG("Read Header(PNG): not supprt Filter");
    const int interlace = Read1Byte();
    if (interlace >= 2) throw EZUDPNG("Read Header(PNG): not interlace type");
    FInterlace = static_cast<std::uint8_t>(interlace);
    if (interlace == 0) {
        FLastPass = 0;
        FSetPixels = SetPixels_Normal;
        FSetAlpha = SetPixels_Normal_A;
    } else {
        FLastPass = 6;
        FSetPixels = FBitCount == 1   ? SetPixels_Inter1
                     : FBitCount == 4 ? SetPixels_Inter4
                     : FBitCount == 8 ? SetPixels_Inter8
                                      : SetPixels_Inter24;
        FSetAlpha = SetPixels_InterA;
    }
    FChunks.Include(pcIHDR);
    DoCallBack(0);
    FChunkRest -= 13;
}

void TZUDPNGReadStream::ReadPalette() {
    const int n = static_cast<int>(std::min<std::int64_t>(FChunkRest / 3, 256));
    for (int i = 0; i < n; ++i) {
        std::uint8_t rgb[3] = {};
        ReadByte(rgb, 3);
        FColorTable[static_cast<std::size_t>(i)] = TRGBQuad{rgb[2], rgb[1], rgb[0], 0};
    }
    FChunkRest -= 3 * n;
    FColorCount = n;
    FChunks.Include(pcPLTE);
    DoCallBack(0);
}

TColor TZUDPNGReadStream::ReadSampleColor() {
    if (FColorType == 0) {
        std::uint32_t v = static_cast<std::uint32_t>(ReadMWord());
        if (FSourceBits > 8) v >>= 8;
        // Raw sample in each channel; a value above 255 can only come from a broken file.
        FChunkRest -= 2;
        return static_cast<TColor>(v * 65793u);
    }
    const int shift = FSourceBits > 24 ? 8 : 0;
    const int r = (ReadMWord() >> shift) & 0xFF;
    const int g = (ReadMWord() >> shift) & 0xFF;
    const int b = (ReadMWord() >> shift) & 0xFF;
    FChunkRest -= 6;
    return r + 256 * g + 65536 * b;
}

void TZUDPNGReadStream::ReadTransColor() {
    if (FColorType == 0 || FColorType == 2) {
        FTransColor = ReadSampleColor();
    } else if (FColorType == 3) {
        if (!FChunks.Contains(pcPLTE)) return;
        const auto n = static_cast<int>(std::min<std::int64_t>(FChunkRest, FColorCount));
        if (n > 0) ReadByte(FAlphaTable.data(), n);
        FChunkRest -= n;
        FTransColor = kPaletteAlphaMarker;
    }
    DoCallBack(0);
}

void TZUDPNGReadStream::ReadBGColor() {
    if (FColorType == -1) return;
    if (FColorType == 0 || FColorType == 2) {
        FBGColor = ReadSampleColor();
    } else {
        FBGColor = PaletteIndex(Read1Byte());
        FChunkRest -= 1;
    }
    DoCallBack(0);
}

void TZUDPNGReadStream::ReadGamma() {
    FGamma = ReadMDwordU() / 100000.0;
    FChunkRest -= 4;
    DoCallBack(0);
}

void TZUDPNGReadStream::ReadsBIT() {
    const std::uint32_t a = Read1Byte(), b = Read1Byte(), c = Read1Byte();
    FSigBits = a + 256u * b + 65536u * c;
    FChunkRest -= 3;
    if (FAlpha) {
        FSigBits += std::uint32_t{Read1Byte()} << 24;
        FChunkRest -= 1;
    }
    DoCallBack(0);
}

void TZUDPNGReadStream::ReadAspectData() {
    FResX = ReadMDword();
    FResY = ReadMDword();
    FUnit = Read1Byte();
    FChunkRest -= 9;
    DoCallBack(0);
}

void TZUDPNGReadStream::ReadText() {
    if (FChunkRest <= 0) return;
    // The loop has checked the length against the window, so this block is backed by input.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(FChunkRest));
    ReadByte(data.data(), FChunkRest);
    if (FEof) return;
    // Appended in place: rebuilding the whole text for every chunk made a file of many small
    // text chunks cost time quadratic in their number.
    if (!FText.empty()) FText += "\r\n";
    const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
    FText.append(data.begin(), zero);
    FText += "\r\n";
    if (zero != data.end()) FText.append(zero + 1, data.end());
    FText += "\r\n";
    FChunkRest = 0;
    DoCallBack(0);
}

void TZUDPNGReadStream::ReadZUDData() {
    const std::uint32_t tag = ReadMDwordU();
    FChunkRest -= 4;
    if (FChunkRest > 0 && tag == kTpNgTag) {
        const int flag = Read1Byte();
        if (flag != 0) {
            FPassword = FOwnerPassword;
            if (FOnPassword) FOnPassword(this, FPassword);
        }
        FChunks.Include(pcTPNG);
        FChunkRest -= 1;
        DoCallBack(0);
    }
}

void TZUDPNGReadStream::EndChunk() {
    FChunks.Include(pcIEND);
}

void TZUDPNGReadStream::SkipChunk() {
    if (FChunkRest > 0) {
        ReadSkipByte(FChunkRest);
        FChunkRest = 0;
    }
}

int TZUDPNGReadStream::ReadIDATData(TZUDZLIBInfo& info) {
    // A zero-length IDAT between the data chunks holds nothing: step over it to the next.
    while (FChunkRest <= 0) {
        ReadSkipByte(4);
        const std::uint32_t length = ReadMDwordU();
        FChunkType = ReadMDwordU();
        if (FEof || FStop || FChunkType != kIDAT) return -1;
        if (length >= 0x80000000u) return -1;
        FChunkRest = length;
    }
    // A memory stream is inflated where it lies, a whole chunk at a time.
    if (const std::uint8_t* inPlace = ReadInPlace(std::min<std::int64_t>(FChunkRest, 1 << 30))) {
        const auto n = static_cast<uInt>(std::min<std::int64_t>(FChunkRest, 1 << 30));
        info.stream.next_in = const_cast<std::uint8_t*>(inPlace);
        info.stream.avail_in = n;
        FChunkRest -= n;
        return 0;
    }
    const auto n = static_cast<uInt>(std::min<std::int64_t>(FChunkRest, kInflateBufferSize));
    info.stream.next_in = info.buffer;
    info.stream.avail_in = n;
    ReadByte(info.buffer, n);
    FChunkRest -= n;
    return FEof ? -1 : 0;
}

void TZUDPNGReadStream::GetBufMem() {
    FreeBufMem();
    const std::int64_t l1 = GetLineSize64(FWidth, FZInfo.PixelBits) + 4;
    const std::int64_t l2 = GetLineSize64(FWidth, FBitCount) + 4;
    const std::int64_t l3 = GetLineSize64(FWidth, 8);
    FRowBlock.assign(static_cast<std::size_t>(2 * l1 + l2 + l3), 0);
    std::uint8_t* base = FRowBlock.data();
    FZInfo.CurRow = base;
    FZInfo.PrevRow = base + l1;
    FPixelRow = base + 2 * l1;
    FAlphaRow = base + 2 * l1 + l2;
}

void TZUDPNGReadStream::FreeBufMem() {
    FRowBlock.clear();
    FRowBlock.shrink_to_fit();
    FZInfo.CurRow = FZInfo.PrevRow = nullptr;
    FPixelRow = FAlphaRow = nullptr;
}

void TZUDPNGReadStream::ReadImage() {
    if (FChunks.Contains(pcIDAT)) {
        SkipChunk();
        return;
    }
    // The header is not validated when read; the sizes are checked here, before any memory
    // for the image is taken.
    if (!FChunks.Contains(pcIHDR) || FWidth <= 0 || FHeight <= 0 ||
        std::int64_t{FWidth} * FHeight > kMaxBitmapPixels)
        throw EZUDPNG("Read Header(PNG): Error Image Size");
    const auto dibLineSize = static_cast<int>(GetLineSize64(FWidth, FBitCount));
    TZUDPassRows rows(FLastPass != 0, FWidth, FHeight, FZInfo.PixelBits, FBitCount, dibLineSize);
    if (rows.InflatedBytes() > Remaining() * kMaxInflateRatio + 1024) throw EZUDPNG(kReadError);

    // Back to the first byte of the image data, should the inflater have to read it all again.
    const auto rewind = [this, mark = Mark(), chunkRest = FChunkRest, chunkType = FChunkType] {
        Rewind(mark);
        FChunkRest = chunkRest;
        FChunkType = chunkType;
    };
    TZUDRowSource source(
        this, [this](TZUDZLIBInfo& info) { return ReadIDATData(info); }, rewind,
        [this] { return FEof; });
    if (!source.Ready()) throw EZUDPNG("PNG LoadStream: Error ZLIB");
    // The end steps of the image data, on every way out; the inflate thread, if any, has ended
    // before them, so the input's position is final.
    const TScopeExit end([this, &source] {
        source.Finish();
        FreeBufMem();
        SetCallBackParam(TZUDProgressMode::pmPosition, 0, kProgressRestShare);
    });
    const bool decodeRows = !FPassword.empty() && static_cast<bool>(FOnDecode);
    // Inflating ahead takes a thread of the budget (rows decoded one by one cannot go ahead);
    // the helper that maps in the bitmap's pages gets what is left.
    const bool ahead =
        !decodeRows && ThreadBudget() > 1 && rows.InflatedBytes() >= InflateAheadFrom();
    {
        const TThreadBudgetScope rest(ahead ? ThreadBudget() - 1 : ThreadBudget());
        CreateDIB();
    }
    GetBufMem();
    if (source.Start(FZInfo, decodeRows, FRowBlock.size()) != 0) throw EZUDPNG(kReadError);
    if (ahead) source.InflateAhead(PassPlan(rows));

    const int h = FBitmap->GetHeight();
    SetCallBackParam(TZUDProgressMode::pmCount, TotalRowCount(FInterlace, h), kRowPhaseShare);
    while (rows.Next()) {
        if (rows.PassStarts()) source.StartPass(rows.RowBytes());
        std::uint8_t* pixels = source.NextRow(static_cast<std::size_t>(rows.RowsLeftInPass()));
        if (!pixels) throw EZUDPNG(kReadError);
        const std::int64_t n = rows.Number();
        if (decodeRows)
            FOnDecode(this, pixels, FZInfo.RowBytes - 1, static_cast<int>(n - 1), FPassword);
        PlaceRow(rows.Y(), pixels, rows.Place());
        if (n % 4 == 2 || h < 4) DoCallBack(n);
        // A stop leaves at once; the end of the data is looked at only where a pass ends.
        if (FStop || (rows.PassEnds() && source.InputEnded())) break;
    }
    FChunks.Include(pcIDAT);
}

void TZUDPNGReadStream::PlaceRow(int y, const std::uint8_t* pixels, const TZUDPassPlace& place) {
    const std::span<std::uint8_t> target(FBitmap->ScanLine(y),
                                         static_cast<std::size_t>(FBitmap->RowSize()));
    // Plain rows that need conversion are converted straight into the bitmap row.
    const bool direct = FLastPass == 0 && FConvert != ConvertNone && FConvert != Change2to4;
    const std::uint8_t* converted =
        FConvert(pixels, place.PassWidth, direct ? target.data() : FPixelRow, FAlphaRow);
    FSetPixels(target, converted, place);
    if (FAlpha && FAlphaMode == 0) {
        const std::span<std::uint8_t> alphaTarget(
            FAlphaBitmap->ScanLine(y), static_cast<std::size_t>(FAlphaBitmap->RowSize()));
        FSetAlpha(alphaTarget, FAlphaRow, place);
    }
}

void TZUDPNGReadStream::CreateDIB() {
    if (FColorType == 0 && FBitCount <= 8 && FColorCount == 0)
        FColorCount = CreateGrayScalePalette(FColorTable.data(), FSourceBits);
    if (FTransColor == kPaletteAlphaMarker) {
        int zeros = 0, opaque = 0, last = -1;
        for (int i = 0; i < FColorCount; ++i) {
            const std::uint8_t a = FAlphaTable[static_cast<std::size_t>(i)];
            if (a == 0) {
                ++zeros;
                last = i;
            } else if (a == 255) {
                ++opaque;
            }
        }
        if (zeros == 1 && opaque == FColorCount - 1) {
            FTransColor = PaletteIndex(last);
        } else {
            FTransColor = clNone;
            if (FAlphaMode >= 0) FPaletteAlpha = true;
        }
    }
    TZUDCustomReadStream::CreateDIB();
    if (IsPaletteIndex(FBGColor))
        FBGColor = EntryColor(FColorTable[static_cast<std::size_t>(FBGColor & 0xFF)]);
    if ((FAlpha || FPaletteAlpha) && FAlphaMode == 0) {
        TBitmap& a = *FAlphaBitmap;
        a.Assign(nullptr);
        a.SetTransparent(false);
        a.SetPixelFormat(pf8bit);
        a.SetWidth(FBitmap->GetWidth());
        a.SetHeight(FBitmap->GetHeight());
        TRGBQuad ramp[256];
        CreateGrayScalePalette(ramp, 8);
        a.SetPalette(CreatePaletteHandle(ramp, 256));
    }
}

void TZUDPNGReadStream::ConvertPAlpha() {
    ConvertPaletteAlpha(*FBitmap, *FAlphaBitmap, FBitCount, FAlphaTable);
    FAlpha = true;
}
