#include "ZlibDeflate.h"

#include <new>

#include "Filter.h"

namespace {
void ResetOutput(TZUDZLIBInfo& info) {
    info.stream.next_out = info.buffer;
    info.stream.avail_out = static_cast<uInt>(info.bufferSize);
}

int TakeOutput(TZUDZLIBInfo& info) {
    return info.callback ? info.callback(info) : 0;
}
}  // namespace

int TZUDZLIBDeflate::ZLIBEncodeInit(int level, int bufferSize) {
    if (bufferSize <= 0 || bufferSize >= 262144) bufferSize = 24576;
    ZLIBEncodeFinish();
    try {
        FBuffer.assign(static_cast<std::size_t>(bufferSize), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    FInfo.buffer = FBuffer.data();
    FInfo.bufferSize = bufferSize;
    FInfo.stream = z_stream{};
    ResetOutput(FInfo);
    if (deflateInit(&FInfo.stream, level) != Z_OK) return -1;
    FStarted = true;
    return 0;
}

int TZUDZLIBDeflate::ZLIBEncodeFinish() {
    FInfo.buffer = nullptr;
    FInfo.bufferSize = 0;
    FBuffer = {};
    if (!FStarted) return Z_STREAM_ERROR;
    FStarted = false;
    return deflateEnd(&FInfo.stream);
}

int ZLIBEncode(TZUDZLIBInfo& info, std::span<const std::uint8_t> data) {
    // zlib's input pointer is not const-qualified; it never writes through it.
    info.stream.next_in = const_cast<Bytef*>(data.data());
    info.stream.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    while (info.stream.avail_in > 0) {
        result = deflate(&info.stream, Z_NO_FLUSH);
        if (result < 0) return result;
        // Empty a full buffer at once, so deflate is never called without output space.
        if (info.stream.avail_out == 0) {
            if (const int answer = TakeOutput(info)) return answer;
            ResetOutput(info);
        }
    }
    return result;
}

int ZLIBEncodeFlush(TZUDZLIBInfo& info) {
    int answer = 0;
    int result = Z_OK;
    do {
        result = deflate(&info.stream, Z_FINISH);
        if (result < 0) return -1;
        if (result != Z_STREAM_END && info.stream.avail_out == 0) {
            answer = TakeOutput(info);
            if (answer != 0) return answer;
            ResetOutput(info);
        }
    } while (result != Z_STREAM_END);
    if (info.stream.avail_out < static_cast<uInt>(info.bufferSize)) answer = TakeOutput(info);
    deflateReset(&info.stream);
    ResetOutput(info);
    return answer;
}

int png_write_line(TZUDPNGInfo& info) {
    FilterLine(info);
    return ZLIBEncode(info, std::span<const std::uint8_t>(info.OutputRow,
                                                          static_cast<std::size_t>(info.RowBytes)));
}
