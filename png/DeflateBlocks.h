// A zlib stream made of independently deflated blocks, compressed on worker threads.
//
// Deflate is the slowest step of writing a large picture and zlib runs it on one core. Here the
// input is cut into blocks of kBlockBytes; each block is deflated on its own, primed with the
// last 32 KiB of the block before it (so matches still reach back across the cut), and ended
// with a sync flush so the pieces join into one valid stream. The caller's thread receives the
// bytes in order: the zlib header, each block's deflate data, the Adler-32 of all input.
//
// The bytes depend on the input and the level alone, never on the number of workers or on
// timing, so a picture always saves to the same file. They differ from a single zlib stream's
// by a few bytes at each cut.
//
// Use: Push each full block in order, the final one (shorter, possibly empty) with last set,
// then Finish. Blocks wait in memory only while the workers are behind: at most twice the
// number of workers are held at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

class TDeflateBlocks {
  public:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    static constexpr std::size_t kWindowBytes = 32768;

    // Receives output in order, on the thread that calls Push and Finish; answers 0 to go on.
    // It may throw; the exception leaves Push or Finish and the destructor still stops cleanly.
    using TEmit = std::function<int(std::span<const std::uint8_t>)>;

    // level: 0..9 or -1 for zlib's default. workers: at least 1.
    TDeflateBlocks(int level, int workers, TEmit emit);
    ~TDeflateBlocks();
    TDeflateBlocks(const TDeflateBlocks&) = delete;
    TDeflateBlocks& operator=(const TDeflateBlocks&) = delete;

    // Queues a block and hands on whatever output is ready. 0, -1 when a block could not be
    // deflated, or the emitter's nonzero answer; after a nonzero result the stream is unusable.
    int Push(std::vector<std::uint8_t> input, bool last);
    // Waits for every block, hands on the rest of the stream and its checksum; same results.
    int Finish();

    // The two header bytes zlib writes for a stream at this level (window 32 KiB).
    static std::uint16_t ZlibHeader(int level);
    // The workers the calling thread may use: its ThreadBudget(), at most 8.
    static int DefaultWorkers();

  private:
    struct TBlock;
    void Work();
    void Stop();
    // Hands on finished blocks from the front; with wait set, waits for the front block first.
    int EmitReady(bool wait);
    int EmitFront(TBlock& block);

    const int FLevel;
    const std::size_t FMaxHeld;
    TEmit FEmit;
    std::vector<std::uint8_t> FTail;  // the last bytes of the block before, for the next one
    bool FHeaderDone = false;
    bool FFailed = false;
    std::uint32_t FAdler = 1;

    std::mutex FMutex;
    std::condition_variable FWorkReady;
    std::condition_variable FBlockDone;
    std::deque<std::unique_ptr<TBlock>> FHeld;  // pushed, not yet handed on, in order
    std::deque<TBlock*> FTodo;                  // pushed, not yet taken by a worker
    bool FStopping = false;
    std::vector<std::thread> FWorkers;
};
