/*
 * Splits a zlib stream's deflate work among worker threads. Push records each block as owned in
 * FHeld and borrowed in FTodo, then wakes a worker. Each worker deflates with its own raw stream,
 * primed with the previous block's last 32 KiB, and marks the block Done under FMutex. Only the
 * caller's thread calls the emitter, taking finished blocks from the front of FHeld so the output
 * keeps push order. Finish drains FHeld and writes the checksum; Stop drops queued work and joins
 * the workers.
 */
#include "DeflateBlocks.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "ThreadBudget.h"

// One pushed block: Input and Dictionary go in, and the worker fills Output, Adler and the flags.
// Length outlives the freeing of Input so the checksum can still be combined.
struct TDeflateBlocks::TBlock {
    std::vector<std::uint8_t> Dictionary;
    std::vector<std::uint8_t> Input;
    std::size_t Length = 0;
    bool Last = false;
    // Set by the worker.
    std::vector<std::uint8_t> Output;
    std::uint32_t Adler = 1;
    bool Done = false;
    bool Failed = false;
};

namespace {

// One worker's raw deflate stream, made once and reset for every block.
class TRawDeflater {
  public:
    // Window bits of -15 give a raw deflate stream with a 32 KiB window and no zlib header or
    // trailer; Push and Finish write those once around all blocks.
    explicit TRawDeflater(int level) {
        FReady = deflateInit2(&FStream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~TRawDeflater() {
        if (FReady) deflateEnd(&FStream);
    }
    TRawDeflater(const TRawDeflater&) = delete;
    TRawDeflater& operator=(const TRawDeflater&) = delete;

    // Deflates input into output, ending with a sync flush, or with the final block when last.
    bool Run(std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> input,
             bool last, std::vector<std::uint8_t>& output) {
        if (!FReady || deflateReset(&FStream) != Z_OK) return false;
        if (!dictionary.empty() &&
            deflateSetDictionary(&FStream, dictionary.data(),
                                 static_cast<uInt>(dictionary.size())) != Z_OK)
            return false;
        // Room for the worst case and the flush marker, so one call normally does it all.
        output.resize(deflateBound(&FStream, static_cast<uLong>(input.size())) + 64);
        FStream.next_in = const_cast<Bytef*>(input.data());  // zlib never writes through it
        FStream.avail_in = static_cast<uInt>(input.size());
        std::size_t used = 0;
        // A sync flush ends a block on a byte boundary with an empty stored block, so the next
        // block's raw data can follow it directly; only the last block finishes the stream.
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            if (used == output.size()) output.resize(output.size() * 2);
            FStream.next_out = output.data() + used;
            FStream.avail_out = static_cast<uInt>(output.size() - used);
            const int result = deflate(&FStream, flush);
            used = output.size() - FStream.avail_out;
            if (result == Z_STREAM_ERROR) return false;
            // A sync flush is complete only when all input is taken and zlib left output space,
            // because a full buffer may still hold pending flush bytes.
            if (last ? result == Z_STREAM_END : FStream.avail_in == 0 && FStream.avail_out != 0)
                break;
            if (result == Z_BUF_ERROR && FStream.avail_out != 0) return false;  // no progress
        }
        output.resize(used);
        return true;
    }

  private:
    z_stream FStream{};
    bool FReady = false;
};

}  // namespace

TDeflateBlocks::TDeflateBlocks(int level, int workers, TEmit emit)
    : FLevel(level),
      FMaxHeld(2 * static_cast<std::size_t>(std::max(workers, 1))),
      FEmit(std::move(emit)) {
    const int count = std::max(workers, 1);
    FWorkers.reserve(static_cast<std::size_t>(count));
    // A throwing constructor runs no destructor, so the workers already started are joined here;
    // destroying a joinable std::thread would end the program.
    try {
        for (int i = 0; i < count; ++i) FWorkers.emplace_back([this] { Work(); });
    } catch (...) {
        Stop();
        throw;
    }
}

TDeflateBlocks::~TDeflateBlocks() {
    Stop();
}

void TDeflateBlocks::Stop() {
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
        // Queued blocks are dropped so each worker ends after the block in hand; FHeld still owns
        // every block.
        FTodo.clear();
    }
    FWorkReady.notify_all();
    for (std::thread& worker : FWorkers)
        if (worker.joinable()) worker.join();
    FWorkers.clear();
}

std::uint16_t TDeflateBlocks::ZlibHeader(int level) {
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    // Example for level 6 (and -1, mapped to 6): levelFlags 2 gives 0x7880 = 30848, which leaves 3
    // modulo 31, so 28 is added and the header is 0x789C.
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (Z_DEFLATED + ((15 - 8) << 4)) << 8 | levelFlags << 6;
    header += 31 - header % 31;
    return static_cast<std::uint16_t>(header);
}

int TDeflateBlocks::DefaultWorkers() {
    return std::clamp(ThreadBudget(), 1, 8);
}

void TDeflateBlocks::Work() {
    TRawDeflater deflater(FLevel);
    for (;;) {
        TBlock* block = nullptr;
        {
            std::unique_lock lock(FMutex);
            FWorkReady.wait(lock, [this] { return FStopping || !FTodo.empty(); });
            if (FStopping) return;
            block = FTodo.front();
            FTodo.pop_front();
        }
        bool ok = false;
        try {
            ok = deflater.Run(block->Dictionary, block->Input, block->Last, block->Output);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        // This checksum starts from 1 over this block's input alone; EmitFront combines the
        // checksums in push order.
        const auto adler = static_cast<std::uint32_t>(
            adler32_z(1, block->Input.data(), static_cast<z_size_t>(block->Input.size())));
        {
            std::lock_guard lock(FMutex);
            block->Adler = adler;
            block->Failed = !ok;
            block->Done = true;
            // Freed at once, so a finished block waiting in FHeld keeps only its output.
            block->Input = {};
            block->Dictionary = {};
        }
        FBlockDone.notify_all();
    }
}

int TDeflateBlocks::Push(std::vector<std::uint8_t> input, bool last) {
    if (FFailed) return -1;
    if (!FHeaderDone) {
        FHeaderDone = true;
        const std::uint16_t header = ZlibHeader(FLevel);
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(header >> 8),
                                       static_cast<std::uint8_t>(header & 0xFF)};
        if (const int answer = FEmit(bytes)) return answer;
    }
    auto block = std::make_unique<TBlock>();
    // The first block finds no tail and so gets no dictionary; the last block leaves none behind.
    block->Dictionary = std::move(FTail);
    FTail.clear();
    if (!last) {
        // Blocks before the last are full, so the window comes from this block alone.
        const std::size_t keep = std::min(input.size(), kWindowBytes);
        FTail.assign(input.end() - static_cast<std::ptrdiff_t>(keep), input.end());
    }
    block->Length = input.size();
    block->Input = std::move(input);
    block->Last = last;
    {
        std::lock_guard lock(FMutex);
        FTodo.push_back(block.get());
        FHeld.push_back(std::move(block));
    }
    FWorkReady.notify_one();
    if (const int answer = EmitReady(false)) return answer;
    // Throttles the caller: with 4 workers it returns only once at most 8 blocks are held,
    // emitting finished blocks meanwhile.
    for (;;) {
        {
            std::lock_guard lock(FMutex);
            if (FHeld.size() <= FMaxHeld) return 0;
        }
        if (const int answer = EmitReady(true)) return answer;
    }
}

int TDeflateBlocks::Finish() {
    for (;;) {
        {
            std::lock_guard lock(FMutex);
            if (FHeld.empty()) break;
        }
        if (const int answer = EmitReady(true)) return answer;
    }
    if (FFailed) return -1;
    // The checksum of all input, most significant byte first.
    const std::uint8_t trailer[4] = {
        static_cast<std::uint8_t>(FAdler >> 24), static_cast<std::uint8_t>(FAdler >> 16),
        static_cast<std::uint8_t>(FAdler >> 8), static_cast<std::uint8_t>(FAdler)};
    return FEmit(trailer);
}

int TDeflateBlocks::EmitReady(bool wait) {
    for (bool first = true;; first = false) {
        std::unique_ptr<TBlock> block;
        {
            std::unique_lock lock(FMutex);
            // Only the first round waits; later rounds hand on just the blocks already done.
            if (wait && first)
                FBlockDone.wait(lock, [this] { return FHeld.empty() || FHeld.front()->Done; });
            if (FHeld.empty() || !FHeld.front()->Done) return 0;
            // The block leaves FHeld under the lock but is emitted outside it, so the workers keep
            // going while the emitter runs.
            block = std::move(FHeld.front());
            FHeld.pop_front();
        }
        if (const int answer = EmitFront(*block)) return answer;
    }
}

int TDeflateBlocks::EmitFront(TBlock& block) {
    if (block.Failed) {
        FFailed = true;
        return -1;
    }
    // FAdler starts at 1, the checksum of no bytes; combining each block's checksum over its
    // Length bytes extends it as if the blocks had been summed in one run.
    FAdler = static_cast<std::uint32_t>(
        adler32_combine(FAdler, block.Adler, static_cast<z_off_t>(block.Length)));
    return FEmit(block.Output);
}
