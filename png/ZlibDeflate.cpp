/*
 * Collects input into blocks of TDeflateBlocks::kBlockBytes and sends all compressed output
 * through the record's buffer and callback. A stream that never fills a block is deflated by zlib
 * on this thread at flush time. From the first full block on, each block goes to TDeflateBlocks,
 * whose output comes back through Emit. Both paths share FInfo.stream's output cursors: TakeOutput
 * passes the buffer to the callback and ResetOutput rewinds the cursors. ZLIBEncodeFlush ends the
 * stream and leaves the object ready for another one.
 */
#include "ZlibDeflate.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "DeflateBlocks.h"
#include "Filter.h"

void TZUDZLIBDeflate::ResetOutput() {
    FInfo.stream.next_out = FInfo.buffer;
    FInfo.stream.avail_out = static_cast<uInt>(FInfo.bufferSize);
}

int TZUDZLIBDeflate::TakeOutput() {
    return FInfo.callback ? FInfo.callback(FInfo) : 0;
}

TZUDZLIBDeflate::TZUDZLIBDeflate(TObject* owner, TZUDZLIBCallback emit, int level, int bufferSize) {
    FInfo.owner = owner;
    FInfo.callback = std::move(emit);
    // Out-of-range sizes fall back to 24576, so both 0 and 262144 become 24576.
    if (bufferSize <= 0 || bufferSize >= 262144) bufferSize = 24576;
    try {
        FBuffer.assign(static_cast<std::size_t>(bufferSize), 0);
    } catch (const std::bad_alloc&) {
        // FReady stays false here, so every later call fails.
        return;
    }
    FInfo.buffer = FBuffer.data();
    FInfo.bufferSize = bufferSize;
    FLevel = level;
    ResetOutput();
    FReady = deflateInit(&FInfo.stream, level) == Z_OK;
}

TZUDZLIBDeflate::~TZUDZLIBDeflate() {
    if (FReady) deflateEnd(&FInfo.stream);
}

int TZUDZLIBDeflate::ZLIBEncode(std::span<const std::uint8_t> data) {
    if (!FReady) return Z_STREAM_ERROR;
    while (!data.empty()) {
        // A moved-out FPending has no capacity left, so each new block reserves its full size
        // again.
        if (FPending.capacity() < TDeflateBlocks::kBlockBytes) {
            try {
                FPending.reserve(TDeflateBlocks::kBlockBytes);
            } catch (const std::bad_alloc&) {
                return Z_MEM_ERROR;
            }
        }
        // Takes only what completes the current block: with 100 bytes pending, at most kBlockBytes
        // - 100 bytes are taken.
        const std::size_t take =
            std::min(data.size(), TDeflateBlocks::kBlockBytes - FPending.size());
        FPending.insert(FPending.end(), data.begin(),
                        data.begin() + static_cast<std::ptrdiff_t>(take));
        data = data.subspan(take);
        // A partial block waits for more data or for the flush, which keeps short streams on
        // DeflateHere.
        if (FPending.size() < TDeflateBlocks::kBlockBytes) break;
        try {
            // TDeflateBlocks is created only once the first full block exists.
            if (!FBlocks)
                FBlocks = std::make_unique<TDeflateBlocks>(
                    FLevel, TDeflateBlocks::DefaultWorkers(),
                    [this](std::span<const std::uint8_t> bytes) { return Emit(bytes); });
        } catch (const std::exception&) {  // no memory or no thread
            return Z_MEM_ERROR;
        }
        if (const int answer = FBlocks->Push(std::move(FPending), false)) return answer;
        // Gives FPending a known empty state after the move.
        FPending = {};
    }
    return Z_OK;
}

int TZUDZLIBDeflate::ZLIBEncodeFlush() {
    if (!FReady) return -1;
    int answer = 0;
    if (FBlocks) {
        // The last block, possibly empty, is pushed marked as final before Finish.
        answer = FBlocks->Push(std::move(FPending), true);
        if (answer == 0) answer = FBlocks->Finish();
        FBlocks.reset();
    } else {
        answer = DeflateHere(FPending);
    }
    FPending.clear();
    // A partly filled buffer still holds output, so it goes to the callback; an empty one is not
    // passed on.
    if (answer == 0 && FInfo.stream.avail_out < static_cast<uInt>(FInfo.bufferSize))
        answer = TakeOutput();
    // Resets the stream and the cursors so another image can start.
    deflateReset(&FInfo.stream);
    ResetOutput();
    return answer;
}

// The whole stream in one zlib stream on this thread: 0, -1 on a zlib failure, or the
// callback's nonzero answer.
int TZUDZLIBDeflate::DeflateHere(std::span<const std::uint8_t> data) {
    FInfo.stream.next_in = const_cast<Bytef*>(data.data());  // zlib never writes through it
    FInfo.stream.avail_in = static_cast<uInt>(data.size());
    for (;;) {
        const int result = deflate(&FInfo.stream, Z_FINISH);
        if (result == Z_STREAM_END) return 0;
        // Empty a full buffer at once, so deflate is never called without output space.
        if (FInfo.stream.avail_out == 0) {
            if (const int answer = TakeOutput()) return answer;
            ResetOutput();
        } else if (result != Z_OK) {
            return -1;  // an error, or no progress with room to spare
        }
    }
}

// Copies block output into the record's buffer, handing each full buffer to the callback.
int TZUDZLIBDeflate::Emit(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Copies only as much as the buffer has room for, then passes the buffer on once it is
        // full.
        const std::size_t n = std::min<std::size_t>(bytes.size(), FInfo.stream.avail_out);
        std::memcpy(FInfo.stream.next_out, bytes.data(), n);
        FInfo.stream.next_out += n;
        FInfo.stream.avail_out -= static_cast<uInt>(n);
        bytes = bytes.subspan(n);
        if (FInfo.stream.avail_out == 0) {
            if (const int answer = TakeOutput()) return answer;
            ResetOutput();
        }
    }
    return 0;
}

int png_write_line(TZUDZLIBDeflate& deflater, TZUDPNGInfo& rows) {
    FilterLine(rows);
    return deflater.ZLIBEncode(
        std::span<const std::uint8_t>(rows.OutputRow, static_cast<std::size_t>(rows.RowBytes)));
}
