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
    FCallBackBase = 0;
    FCallBackLast = 0;
    FCallBackSpan = 0;
    FCallBackRest = 99;
    FStop = false;
    FStop = NotifyProgress(0, *FGraphic, FProgressMessage);
}

void TZUDCustomWriteStream::SetCallBackParam(int mode, std::int64_t total, int share) {
    FCallBackBase += FCallBackSpan;
    FCallBackLast = FCallBackBase;
    FCallBackRest -= FCallBackSpan;
    if (mode != 0) {
        FCallBackTotal = total;
    } else {
        FCallBackTotal = FStream->GetSize();
        FCallBackStart = FStream->GetPosition();
    }
    if (FCallBackTotal == 0) FCallBackTotal = 1;
    FCallBackMode = mode;
    FCallBackSpan = (share >= 1 && share <= 99) ? FCallBackRest * share / 100 : FCallBackRest;
}

void TZUDCustomWriteStream::DoCallBack(std::int64_t unit) {
    const std::int64_t done = FCallBackMode != 0 ? unit : FStream->GetPosition() - FCallBackStart;
    const std::int64_t p = done * FCallBackSpan / FCallBackTotal + FCallBackBase;
    if (p > FCallBackLast) {
        FCallBackLast = static_cast<int>(p);
        FStop = NotifyProgress(FCallBackLast, *FGraphic, FProgressMessage);
    }
}

void TZUDCustomWriteStream::EndCallBack() {
    FStop = NotifyProgress(100, *FGraphic, FProgressMessage);
}
