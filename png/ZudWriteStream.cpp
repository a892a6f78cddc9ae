/*
 * Implements the buffered encoder base. SaveToStream accepts only a TBitmap, binds the stream and
 * bitmap, empties the buffer, runs the descendant's WriteStream and flushes what is left. Each
 * fixed-size writer packs its value into a small little- or big-endian byte array and hands it to
 * Append, which flushes the 64 KiB buffer when the new bytes would reach its end. WriteByte sends
 * blocks of kDirectWriteSize or more straight to the stream, after a flush so the byte order
 * holds. Each progress report assigns FStop, and a set FStop makes the writers drop their bytes.
 */
#include "ZudWriteStream.h"

#include <cstring>

#include "ZudPixelFormat.h"
#include "ZudProgress.h"

TZUDCustomWriteStream::TZUDCustomWriteStream() : FBuffer(kBufferSize) {}

TZUDCustomWriteStream::~TZUDCustomWriteStream() = default;

void TZUDCustomWriteStream::SaveToStream(TGraphic& graphic, TStream& stream) {
    auto* bitmap = dynamic_cast<TBitmap*>(&graphic);
    if (!bitmap) throw EInvalidGraphic("SaveToStream: Not Used GraphicClass");
    FStream = &stream;
    FGraphic = bitmap;
    // A reused object starts each save with an empty buffer, so bytes left by an earlier save that
    // raised are not written here.
    FBufCount = 0;
    WriteStream();
    FlushStream();
}

void TZUDCustomWriteStream::FlushStream() {
    if (FBufCount > 0) WriteBuf();
}

void TZUDCustomWriteStream::WriteBuf() {
    if (FBufCount == 0) return;
    // Forget the bytes before handing them over: a stream that raises must not see them again
    // from a later flush.
    const int count = FBufCount;
    FBufCount = 0;
    FStream->WriteBuffer(FBuffer.data(), count);
}

void TZUDCustomWriteStream::Append(const std::uint8_t* bytes, int count) {
    if (FStop) return;
    // After a flush FBufCount is 0, and WriteByte passes at most 65519 bytes here, so the copy
    // fits. Example: 65530 buffered plus 6 gives 65536, which reaches the limit, so the buffer is
    // written first and the 6 bytes land at offset 0.
    if (FBufCount + count >= kBufferSize) WriteBuf();
    std::memcpy(FBuffer.data() + FBufCount, bytes, static_cast<std::size_t>(count));
    FBufCount += count;
}

void TZUDCustomWriteStream::WriteByte(std::span<const std::uint8_t> data) {
    if (FStop || data.empty()) return;
    if (data.size() < static_cast<std::size_t>(kDirectWriteSize)) {
        Append(data.data(), static_cast<int>(data.size()));
        return;
    }
    // Buffered bytes go out first so that the direct block lands after them in the stream.
    WriteBuf();
    FStream->WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
}

void TZUDCustomWriteStream::Write1Byte(std::uint32_t value) {
    const std::uint8_t b[1] = {static_cast<std::uint8_t>(value)};
    Append(b, 1);
}

void TZUDCustomWriteStream::WriteWord(std::uint32_t value) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value),
                               static_cast<std::uint8_t>(value >> 8)};
    Append(b, 2);
}

void TZUDCustomWriteStream::WriteMWord(std::uint32_t value) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value)};
    Append(b, 2);
}

void TZUDCustomWriteStream::WriteDWord(std::uint32_t value) {
    const std::uint8_t b[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    Append(b, 4);
}

void TZUDCustomWriteStream::WriteMDWord(std::uint32_t value) {
    const std::uint8_t b[4] = {
        static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    Append(b, 4);
}

void TZUDCustomWriteStream::StartCallBack() {
    FProgress.Start();
    FStop = false;
    FStop = NotifyProgress(0, *FGraphic, FProgressMessage);
}

void TZUDCustomWriteStream::SetCallBackParam(TZUDProgressMode mode, std::int64_t total, int share) {
    // Position mode takes the stream's size and position at the moment the phase opens; total is
    // used only in count mode.
    if (mode == TZUDProgressMode::pmPosition)
        FProgress.OpenPosition(FStream->GetSize(), FStream->GetPosition(), share);
    else
        FProgress.OpenCount(total, share);
}

void TZUDCustomWriteStream::DoCallBack(std::int64_t unit) {
    // Only a position phase reads the stream; a count phase passes 0 here and is driven by unit
    // alone.
    const std::int64_t position =
        FProgress.Mode() == TZUDProgressMode::pmPosition ? FStream->GetPosition() : 0;
    // Advance yields a value only when the percentage has risen, so repeated calls at the same
    // point report nothing.
    if (const auto percent = FProgress.Advance(position, unit))
        FStop = NotifyProgress(*percent, *FGraphic, FProgressMessage);
}

void TZUDCustomWriteStream::EndCallBack() {
    // Reports 100 whatever phase is open, even if earlier phases never reached their end.
    FStop = NotifyProgress(100, *FGraphic, FProgressMessage);
}
