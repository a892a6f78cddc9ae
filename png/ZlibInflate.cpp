#include "ZlibInflate.h"

#include <atomic>
#include <memory>
#include <new>

#include "Unfilter.h"

#if VITRANE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

struct TZUDInflateState {
#if VITRANE_HAVE_ISAL
    inflate_state Isal;
#endif
};

void TZUDInflateStateDelete::operator()(TZUDInflateState* state) const noexcept {
    delete state;
}

namespace {
constexpr TInflater kBuiltDefault = VITRANE_HAVE_ISAL ? TInflater::Isal : TInflater::Zlib;
std::atomic<TInflater> gInflater{kBuiltDefault};

// The record is shared with the encoder and holds a plain pointer; ownership of the block is
// taken back here and released by ZLIBDecodeFinish only.
void ReleaseBuffer(TZUDZLIBInfo& info) {
    std::unique_ptr<std::uint8_t[]> owned(info.buffer);
    info.buffer = nullptr;
    info.bufferSize = 0;
}

// One inflate call over the record's cursors, answered in zlib's terms: Z_OK, Z_STREAM_END,
// Z_NEED_DICT or a negative error.
int InflateStep(TZUDZLIBInfo& info) {
#if VITRANE_HAVE_ISAL
    if (info.inflater) {
        z_stream& z = info.stream;
        inflate_state& s = info.inflater->Isal;
        s.next_in = z.next_in;
        s.avail_in = z.avail_in;
        s.next_out = z.next_out;
        s.avail_out = z.avail_out;
        const int r = isal_inflate(&s);
        z.next_in = s.next_in;
        z.avail_in = s.avail_in;
        z.next_out = s.next_out;
        z.avail_out = s.avail_out;
        if (r < 0) return Z_DATA_ERROR;
        if (r == ISAL_NEED_DICT) return Z_NEED_DICT;
        return s.block_state == ISAL_BLOCK_FINISH ? Z_STREAM_END : Z_OK;
    }
#endif
    return inflate(&info.stream, Z_NO_FLUSH);
}
}  // namespace

bool InflaterBuilt(TInflater inflater) {
    return inflater == TInflater::Zlib || VITRANE_HAVE_ISAL;
}

TInflater CurrentInflater() {
    return gInflater.load(std::memory_order_relaxed);
}

void SelectInflater(TInflater inflater) {
    if (InflaterBuilt(inflater)) gInflater.store(inflater, std::memory_order_relaxed);
}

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
#if VITRANE_HAVE_ISAL
    if (CurrentInflater() == TInflater::Isal) {
        std::unique_ptr<TZUDInflateState, TZUDInflateStateDelete> state(new (std::nothrow)
                                                                            TZUDInflateState);
        if (!state) return -1;
        isal_inflate_init(&state->Isal);
        state->Isal.crc_flag = ISAL_DEFLATE;  // raw: the header is ours, the checksum unread
        state->Isal.hist_bits = 0;            // the full 32 KiB window, as zlib's raw inflate
        info.inflater = std::move(state);
        info.buffer = block.release();
        info.bufferSize = kInflateBufferSize;
        return 0;
    }
#endif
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
            // Input already taken in may still hold output: the tail of a match cut by the
            // end of the last call, or symbols an inflater read ahead for. It is drained
            // before the callback is asked for more, so the callback runs at the same points
            // whichever inflater decodes, and a file that ends there keeps those rows.
            const uInt outBefore = z.avail_out;
            const int drained = InflateStep(info);
            if (drained < 0 && drained != Z_BUF_ERROR) return drained;
            if (drained == Z_NEED_DICT) return -1;
            if (drained == Z_STREAM_END && z.avail_out > 0) return -1;
            if (z.avail_out != outBefore) continue;
            const int r = info.callback ? info.callback(info) : -1;
            if (r != 0) return r < 0 ? r : -1;
            if (z.avail_in == 0) return -1;
        }
        const uInt inBefore = z.avail_in;
        const uInt outBefore = z.avail_out;
        result = InflateStep(info);
        if (result < 0) return result;
        // The stream ended (or wants a dictionary we do not have) while the row is short.
        if (result == Z_NEED_DICT) return -1;
        if (result == Z_STREAM_END && z.avail_out > 0) return -1;
        if (z.avail_in == inBefore && z.avail_out == outBefore) return -1;
    }
    return result;
}

void ZLIBDecodeFlush(TZUDZLIBInfo& info) {
    if (info.buffer) {
#if VITRANE_HAVE_ISAL
        if (info.inflater)
            isal_inflate_reset(&info.inflater->Isal);
        else
#endif
            inflateReset(&info.stream);
    }
    info.stream.next_in = info.buffer;
    info.stream.avail_in = 0;
}

int ZLIBDecodeFinish(TZUDZLIBInfo& info) {
    const bool live = info.buffer != nullptr;
    ReleaseBuffer(info);
    if (!live) return Z_STREAM_ERROR;
    if (info.inflater) {
        info.inflater.reset();
        info.stream = z_stream{};
        return Z_OK;
    }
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
