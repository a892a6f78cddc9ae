/*
 * Reads a codec's input from a window of a stream into a TBitmap, as the shared base of the read
 * side. LoadFromStream fixes the window, from the current position over count bytes or else to the
 * stream's end. It reads straight from a TMemoryStream's memory or, for other streams, through a
 * buffer of kBufferSize bytes, skips a MacBinary header when FMacBinaryCheck is set, and then
 * calls ReadStream. Every read helper checks FEof and FStop first: once either is set, each later
 * read gives 0 or nothing. On the way out the stream is left just after the last byte consumed.
 */
#include "ZudReadStream.h"

#include <algorithm>
#include <cstring>

#include "ScopeExit.h"

namespace {
// Puts a graphic's OnChange handler aside for a scope, so the size and format changes made
// while decoding notify nobody, and gives it back on every way out.
class TOnChangeScope {
  public:
    // The handler is moved aside and then set to null, since a moved-from handler is not relied on
    // to be empty.
    explicit TOnChangeScope(TGraphic& graphic)
        : FGraphic(graphic), FSaved(std::move(graphic.OnChange)) {
        FGraphic.OnChange = nullptr;
    }
    // Gives the saved handler back, replacing any handler set during the load.
    ~TOnChangeScope() { FGraphic.OnChange = std::move(FSaved); }
    TOnChangeScope(const TOnChangeScope&) = delete;
    TOnChangeScope& operator=(const TOnChangeScope&) = delete;

  private:
    TGraphic& FGraphic;
    TNotifyEvent FSaved;
};
}  // namespace

TZUDCustomReadStream::TZUDCustomReadStream() = default;
TZUDCustomReadStream::~TZUDCustomReadStream() = default;

void TZUDCustomReadStream::LoadFromStream(TGraphic& graphic, TStream& stream, std::int64_t count) {
    auto* bitmap = dynamic_cast<TBitmap*>(&graphic);
    if (!bitmap) throw EInvalidGraphic("LoadFromStream: Not Used GraphicClass");
    TOnChangeScope onChange(graphic);

    FStream = &stream;
    FBitmap = bitmap;
    FStartPos = stream.GetPosition();
    FDataSize = count >= 1 ? count : stream.GetSize() - FStartPos;
    FDataPos = 0;
    FEof = false;
    FStop = false;
    FText.clear();
    FColorCount = 0;
    FUnit = 0;
    FResX = 0;
    FResY = 0;
    // An empty window returns before the cleanup below is armed, so the stream is not moved.
    if (FDataSize <= 0) {
        FEof = true;
        return;
    }

    // Errors from the final seek are swallowed because the cleanup runs in a destructor, which may
    // run while an exception from ReadStream is on its way out.
    const TScopeExit cleanup([this] {
        try {
            FlushStream();
        } catch (...) {
        }
        FreeColorBuf();
    });

    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
        // A window that claims more than the memory holds is cut to what is there.
        FDataSize = std::min(FDataSize, memory->GetSize() - FStartPos);
        if (FDataSize <= 0) {
            FEof = true;
            return;
        }
        FBuffer.clear();
        FBufPtr = memory->Memory() + FStartPos;
        // The whole window counts as buffered; the stream position itself does not move until
        // FlushStream.
        FBufRest = FDataSize;
    } else {
        FBuffer.resize(kBufferSize);
        FBufRest = 0;
        FBufPtr = FBuffer.data();
        ReadBuf(0);
    }

    FMacBinary = false;
    if (FMacBinaryCheck && FDataSize > kMacBinarySize && FBufPtr[0] == 0 && FBufPtr[74] == 0) {
        FMacBinary = true;
        FBufPtr += kMacBinarySize;
        FBufRest -= kMacBinarySize;
        FDataPos = kMacBinarySize;
    }
    CreateColorBuf();
    ReadStream();
}

// Fills the buffer behind its first keep bytes and never past the window. With FDataSize 100,
// FDataPos 90 and keep 3, 7 bytes are read and FBufRest becomes 10.
void TZUDCustomReadStream::ReadBuf(std::int64_t keep) {
    const std::int64_t left = FDataSize - FDataPos - keep;
    const std::int64_t n = std::min<std::int64_t>(kBufferSize - keep, left);
    if (n > 0) FStream->ReadBuffer(FBuffer.data() + keep, n);
    FBufRest = keep + std::max<std::int64_t>(n, 0);
    FBufPtr = FBuffer.data();
}

bool TZUDCustomReadStream::Fetch(std::uint8_t* dest, int n) {
    if (FEof || FStop) return false;
    if (FDataPos + n > FDataSize) {
        FEof = true;
        return false;
    }
    // Only buffered mode refills here: in memory mode FBufRest is everything left in the window,
    // so the window check above has already failed. The unread bytes move to the front and the
    // block is filled behind them.
    if (FBufRest < n) {
        std::memmove(FBuffer.data(), FBufPtr, static_cast<std::size_t>(FBufRest));
        ReadBuf(FBufRest);
    }
    std::memcpy(dest, FBufPtr, static_cast<std::size_t>(n));
    FBufPtr += n;
    FBufRest -= n;
    FDataPos += n;
    return true;
}

std::uint8_t TZUDCustomReadStream::Read1Byte() {
    std::uint8_t b = 0;
    if (!Fetch(&b, 1)) return 0;
    return b;
}

int TZUDCustomReadStream::ReadMWord() {
    std::uint8_t b[2];
    if (!Fetch(b, 2)) return 0;
    // Big-endian: the bytes 0x12 0x34 give 0x1234, where ReadWord gives 0x3412.
    return (b[0] << 8) | b[1];
}

std::uint32_t TZUDCustomReadStream::ReadMDwordU() {
    std::uint8_t b[4];
    if (!Fetch(b, 4)) return 0;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

int TZUDCustomReadStream::ReadMDword() {
    return static_cast<int>(ReadMDwordU());
}

int TZUDCustomReadStream::ReadWord() {
    std::uint8_t b[2];
    if (!Fetch(b, 2)) return 0;
    return b[0] | (b[1] << 8);
}

int TZUDCustomReadStream::ReadDWord() {
    std::uint8_t b[4];
    if (!Fetch(b, 4)) return 0;
    return static_cast<int>(b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                            (std::uint32_t{b[3]} << 24));
}

// A count of 0 or less sets FStop, which stops the whole read rather than reading nothing.
void TZUDCustomReadStream::ReadByte(std::uint8_t* dest, std::int64_t count) {
    if (FEof || FStop) return;
    if (count <= 0) {
        FStop = true;
        return;
    }
    if (FDataPos + count > FDataSize) {
        FEof = true;
        return;
    }
    if (count <= FBufRest) {
        std::memcpy(dest, FBufPtr, static_cast<std::size_t>(count));
        FBufPtr += count;
        FBufRest -= count;
        FDataPos += count;
        return;
    }
    // Only buffered mode gets here: in memory mode the window check keeps count within FBufRest.
    std::memcpy(dest, FBufPtr, static_cast<std::size_t>(FBufRest));
    dest += FBufRest;
    count -= FBufRest;
    FDataPos += FBufRest;
    FBufRest = 0;
    // Whole blocks go straight into dest; only the tail passes through the buffer.
    while (count >= kBufferSize) {
        FStream->ReadBuffer(dest, kBufferSize);
        dest += kBufferSize;
        count -= kBufferSize;
        FDataPos += kBufferSize;
    }
    if (count > 0) {
        ReadBuf(0);
        std::memcpy(dest, FBufPtr, static_cast<std::size_t>(count));
        FBufPtr += count;
        FBufRest -= count;
        FDataPos += count;
    }
}

void TZUDCustomReadStream::ReadSkipByte(std::int64_t count) {
    if (FEof || FStop) return;
    if (FDataPos + count > FDataSize) {
        FEof = true;
        return;
    }
    if (count <= 0) {
        FStop = true;
        return;
    }
    if (count <= FBufRest) {
        FBufPtr += count;
        FBufRest -= count;
        FDataPos += count;
        return;
    }
    // Seeks over the part not yet read from the stream and empties the buffer, so the next read
    // refills it.
    FDataPos += count;
    FStream->Seek(count - FBufRest, TSeekOrigin::soCurrent);
    FBufRest = 0;
    FBufPtr = FBuffer.data();
}

// Works only in memory mode (FBuffer empty): the answer points into the memory stream's storage,
// with no copy. Otherwise it gives nullptr and consumes nothing.
const std::uint8_t* TZUDCustomReadStream::ReadInPlace(std::int64_t count) {
    if (FEof || FStop || !FBuffer.empty() || count <= 0 || FDataPos + count > FDataSize)
        return nullptr;
    const std::uint8_t* p = FBufPtr;
    FBufPtr += count;
    FBufRest -= count;
    FDataPos += count;
    return p;
}

void TZUDCustomReadStream::FlushStream() {
    FBuffer.clear();
    FBuffer.shrink_to_fit();
    FBufRest = 0;
    FBufPtr = nullptr;
    // Buffered mode has read ahead and memory mode never moved the stream, so both are put back to
    // just after the consumed bytes.
    if (FStream) FStream->Seek(FStartPos + FDataPos, TSeekOrigin::soBeginning);
}

void TZUDCustomReadStream::CreateColorBuf() {
    if (FColorTable.empty()) FColorTable.assign(256, TRGBQuad{});
}

void TZUDCustomReadStream::FreeColorBuf() {
    FColorTable.clear();
    FColorTable.shrink_to_fit();
}

// Empties the bitmap before setting the decoded format, width and height, then sets the palette of
// FColorCount entries from FColorTable.
void TZUDCustomReadStream::CreateDIB() {
    TBitmap& bmp = *FBitmap;
    bmp.SetWidth(0);
    bmp.SetHeight(0);
    bmp.SetPixelFormat(pf1bit);
    bmp.SetTransparent(false);
    bmp.SetPixelFormat(ZUDPixelFormat(FBitCount));
    bmp.SetWidth(FWidth);
    bmp.SetHeight(FHeight);
    bmp.SetPalette(CreatePaletteHandle(FColorTable.data(), FColorCount));
}

void TZUDCustomReadStream::StartCallBack() {
    FProgress.Start();
    FStop = false;
    // NotifyProgress always answers false, so this leaves the read running.
    FStop = NotifyProgress(0, *FBitmap, FProgressMsg);
}

void TZUDCustomReadStream::SetCallBackParam(TZUDProgressMode mode, std::int64_t count, int share) {
    if (mode == TZUDProgressMode::pmPosition)
        FProgress.OpenPosition(FDataSize, FDataPos, share);
    else
        FProgress.OpenCount(count, share);
}

void TZUDCustomReadStream::DoCallBack(std::int64_t count) {
    // A count phase never looks at the position, and a report that leaves the stop flag as it
    // was does not write it: the PNG reader's inflate thread may be reading both meanwhile.
    const std::int64_t position = FProgress.Mode() == TZUDProgressMode::pmPosition ? FDataPos : 0;
    // Nothing is reported when Advance has no higher percentage.
    if (const auto percent = FProgress.Advance(position, count)) {
        const bool stop = NotifyProgress(*percent, *FBitmap, FProgressMsg);
        if (stop != FStop) FStop = stop;
    }
}

void TZUDCustomReadStream::EndCallBack() {
    FStop = NotifyProgress(100, *FBitmap, FProgressMsg);
}
