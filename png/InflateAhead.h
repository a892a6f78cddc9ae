// TZUDInflateAhead: inflates a PNG's image data on a thread of its own, a few batches of rows
// ahead of the thread that unfilters and places them, so that on a machine with a core to spare
// the two kinds of work overlap. Inflating is most of a large picture's decode.
//
// The thread makes exactly the inflate calls the one-thread reader makes: the same batches
// (pass by pass, never across a pass's end), and it stops where that reader stops asking, that
// is after a batch that came out short, after a failed batch whose pass goes on, and after a
// pass whose last batch met the end of the input. So the input is read to the same point on
// every way out, and the rows, errors and end-of-data answers handed out are the same.
//
// A row whose filter type is unknown ends its batch early, as it would end the one-thread
// reader's rows. An exception raised by the input callback is handed over in its batch's place
// and raised there by the taker.
//
// Only the inflate thread touches the inflater, the input callback and whatever they reach
// while it runs; Stop (or the destructor) waits for it to end, after which they are the
// caller's again. Where the taker leaves early by an exception of its own (a progress handler
// that throws, say), the input may have been read up to the batches in flight further than on
// one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ZlibInflate.h"

// From how many bytes of inflated image data the PNG reader inflates ahead, where its thread
// budget allows a second thread; below it a thread costs more to start than the overlap saves.
// Comparisons of the two ways lower it, for every thread.
std::int64_t InflateAheadFrom();
void SetInflateAheadFrom(std::int64_t bytes);

// One pass of the image data: rows of RowBytes bytes each, filter byte included.
struct TZUDPassPlan {
    std::size_t RowBytes = 0;
    std::size_t Rows = 0;
};

// Rows handed over together; they stay the taker's to change until its next call to Next.
struct TZUDInflatedBatch {
    std::uint8_t* Rows = nullptr;  // Count rows, still filtered
    std::size_t Count = 0;
    bool Short = false;        // no row follows these in this pass
    bool InputEnded = false;   // the input's end-of-data answer when the batch was done
    std::exception_ptr Error;  // raised in place of this batch
};

class TZUDInflateAhead {
  public:
    // Starts the thread over inflater, whose header has been read. inputEnded is asked after
    // every batch; each pass is cut into batches of slotBytes / RowBytes rows (at least one);
    // slots buffers of slotBytes bytes each hold the batches in flight. Throws when the thread
    // or the buffers cannot be had; nothing has been inflated then.
    TZUDInflateAhead(TZUDZLIBInflate& inflater, std::function<bool()> inputEnded,
                     std::vector<TZUDPassPlan> plan, std::size_t slotBytes, int slots);
    ~TZUDInflateAhead();
    TZUDInflateAhead(const TZUDInflateAhead&) = delete;
    TZUDInflateAhead& operator=(const TZUDInflateAhead&) = delete;

    // The next batch, waiting for it; the previous one goes back to the thread. Past the
    // thread's last batch, an empty short batch (with the error that ended the thread, if one
    // did).
    const TZUDInflatedBatch& Next();
    // Asks the thread to end after its current batch and waits for it.
    void Stop();

  private:
    void Run();
    void RunPasses();
    // Inflates one batch of want rows into slot; false when the thread should end after it.
    bool Inflate(TZUDInflatedBatch& slot, std::size_t rowBytes, std::size_t want, bool lastInPass);
    // Waits for a free slot; nullptr when asked to stop.
    TZUDInflatedBatch* FreeSlot();
    void Publish();
    void Finish();

    TZUDZLIBInflate& FInflater;
    const std::function<bool()> FInputEnded;
    const std::vector<TZUDPassPlan> FPlan;
    const std::size_t FSlotBytes;
    std::vector<std::uint8_t> FMemory;
    std::vector<TZUDInflatedBatch> FSlots;
    TZUDInflatedBatch FEnd;  // what Next answers past the last batch

    std::mutex FLock;
    std::condition_variable FChanged;
    std::size_t FMade = 0;      // batches published
    std::size_t FTaken = 0;     // batches handed to the taker
    std::size_t FReleased = 0;  // batches the taker has given back
    bool FDone = false;         // the thread publishes no more
    bool FStopAsked = false;
    std::thread FThread;
};
