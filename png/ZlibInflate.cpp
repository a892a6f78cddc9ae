#include "ZlibInflate.h"

#include <memory>
#include <new>

#include "Unfilter.h"

namespace {
// The record is shared with the encoder and holds a plain pointer; ownership of the block is
// taken back here and released by ZLIBDecodeFinish only.
void ReleaseBuffer(TZUDZLIBInfo& info) {
    std::unique_ptr<std::uint8_t[]> owned(info.buffer);
    info.buffer = nullptr;
    info.bufferSize = 0;
}
}  // namespace

int ZLIBDecodeInit(TZUDZLIBInfo& info) {
    if (info.buffer) ZLIBDecodeFinish(info);
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kInflateBufferSize]);
    if (!block) return -1;
    info.stream = z_stream{};
    info.stream.next_in = block.get();
    info.stream.avail_in = 0;
    info.stream.zalloc = Z_NULL;
    info.stream.zfree = Z_NULL;
    info.stream.opaque = Z_NULL;
    if (inflateInit2(&info.stream, -MAX_WBITS) != Z_OK) {
        info.stream = z_stream{};
        return -1;
    }
    info.buffer = block.release();
    info.bufferSize = kInflateBufferSize;
    return 0;
}

int ZLIBDecodeHeader(TZUDZLIBInfo& info) {
    std::uint8_t header[2];
    for (std::uint8_t& b : header) {
        if (info.stream.avail_in == 0) {
            const int r = info.callback ? info.callback(info) : -1;
            if (r != 0 || info.stream.avail_in == 0) return -1;
        }
        b = *info.stream.next_in++;
        --info.stream.avail_in;
    }
    const unsigned cmf = header[0], flg = header[1];
    if ((cmf & 15u) != Z_DEFLATED || (cmf >> 4) > 7u || ((cmf << 8) | flg) % 31u != 0) return -1;
    if (flg & 0x20u) return -1;  // preset dictionary
    return 0;
}

int ZLIBDecode(TZUDZLIBInfo& info, std::span<std::uint8_t> dest) {
    if (dest.empty()) return 0;
    z_stream& z = info.stream;
    z.next_out = dest.data();
    z.avail_out = static_cast<uInt>(dest.size());
    int result = Z_OK;
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            const int r = info.callback ? info.callback(info) : -1;
            if (r != 0) return r < 0 ? r : -1;
            if (z.avail_in == 0) return -1;
        }
        const uInt inBefore = z.avail_in;
        const uInt outBefore = z.avail_out;
        result = inflate(&z, Z_NO_FLUSH);
        if (result < 0) return result;
        // The stream ended (or wants a dictionary we do not have) while the row is short.
        if (result == Z_NEED_DICT) return -1;
        if (result == Z_STREAM_END && z.avail_out > 0) return -1;
        if (z.avail_in == inBefore && z.avail_out == outBefore) return -1;
    }
    return result;
}

void ZLIBDecodeFlush(TZUDZLIBInfo& info) {
    if (info.buffer) inflateReset(&info.stream);
    info.stream.next_in = info.buffer;
    info.stream.avail_in = 0;
}

int ZLIBDecodeFinish(TZUDZLIBInfo& info) {
    const bool live = info.buffer != nullptr;
    ReleaseBuffer(info);
    if (!live) return Z_STREAM_ERROR;
    const int r = inflateEnd(&info.stream);
    info.stream = z_stream{};
    return r;
}

int png_read_line(TZUDPNGInfo& info) {
    const auto rowBytes = static_cast<std::size_t>(info.RowBytes);
    const int r = ZLIBDecode(info, {info.CurRow, rowBytes});
    if (r < 0) return r;
    const int bpp = info.PixelBits >= 8 ? info.PixelBits / 8 : 1;
    return UnfilterRow({info.CurRow, rowBytes}, {info.PrevRow, rowBytes}, bpp);
}
