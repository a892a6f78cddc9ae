#include "InflateAhead.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace {
// The highest filter type a row may carry.
constexpr std::uint8_t kLastFilterType = 4;
std::atomic<std::int64_t> gAheadFrom{std::int64_t{1} << 20};
}  // namespace

std::int64_t InflateAheadFrom() {
    return gAheadFrom.load(std::memory_order_relaxed);
}

void SetInflateAheadFrom(std::int64_t bytes) {
    gAheadFrom.store(bytes, std::memory_order_relaxed);
}

TZUDInflateAhead::TZUDInflateAhead(TZUDZLIBInflate& inflater, std::function<bool()> inputEnded,
                                   std::vector<TZUDPassPlan> plan, std::size_t slotBytes, int slots)
    : FInflater(inflater),
      FInputEnded(std::move(inputEnded)),
      FPlan(std::move(plan)),
      FSlotBytes(slotBytes),
      FMemory(slotBytes * static_cast<std::size_t>(std::max(slots, 2))),
      FSlots(static_cast<std::size_t>(std::max(slots, 2))) {
    for (std::size_t i = 0; i < FSlots.size(); ++i) FSlots[i].Rows = FMemory.data() + i * slotBytes;
    FEnd.Short = true;
    FThread = std::thread([this] { Run(); });
}

TZUDInflateAhead::~TZUDInflateAhead() {
    Stop();
}

void TZUDInflateAhead::Stop() {
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FStopAsked = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
}

const TZUDInflatedBatch& TZUDInflateAhead::Next() {
    std::unique_lock<std::mutex> lock(FLock);
    // Asking for the next batch gives the last one back, so the thread may fill it again.
    if (FReleased != FTaken) {
        FReleased = FTaken;
        FChanged.notify_all();
    }
    FChanged.wait(lock, [this] { return FMade > FTaken || FDone; });
    if (FMade == FTaken) return FEnd;
    return FSlots[FTaken++ % FSlots.size()];
}

TZUDInflatedBatch* TZUDInflateAhead::FreeSlot() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FStopAsked || FMade - FReleased < FSlots.size(); });
    if (FStopAsked) return nullptr;
    return &FSlots[FMade % FSlots.size()];
}

void TZUDInflateAhead::Publish() {
    {
        const std::lock_guard<std::mutex> lock(FLock);
        ++FMade;
    }
    FChanged.notify_all();
}

void TZUDInflateAhead::Finish() {
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FDone = true;
    }
    FChanged.notify_all();
}

bool TZUDInflateAhead::Inflate(TZUDInflatedBatch& slot, std::size_t rowBytes, std::size_t want,
                               bool lastInPass) {
    slot.Count = 0;
    slot.Short = false;
    slot.Error = nullptr;
    try {
        const int r = FInflater.ZLIBDecode({slot.Rows, want * rowBytes});
        slot.Count = want;
        if (r < 0) {
            // Rows completed before the failure are still handed out.
            slot.Count = (want * rowBytes - FInflater.Info().stream.avail_out) / rowBytes;
            slot.Short = true;
        }
        slot.InputEnded = FInputEnded();
    } catch (...) {
        slot.Error = std::current_exception();
        slot.Count = 0;
        slot.Short = true;
        return false;
    }
    for (std::size_t i = 0; i < slot.Count; ++i) {
        if (slot.Rows[i * rowBytes] > kLastFilterType) {
            slot.Count = i;
            slot.Short = true;
            break;
        }
    }
    // The taker stops at the first row that is missing, and at a failed batch unless the
    // failure came with every row and a new pass starts behind it.
    if (slot.Count < want) return false;
    if (slot.Short && !lastInPass) return false;
    return !(lastInPass && slot.InputEnded);
}

void TZUDInflateAhead::Run() {
    // Whatever escapes the batches (the input callback's own errors are caught with their
    // batch) reaches the taker behind the last batch, instead of ending the program.
    try {
        RunPasses();
    } catch (...) {
        FEnd.Error = std::current_exception();
    }
    Finish();
}

void TZUDInflateAhead::RunPasses() {
    for (const TZUDPassPlan& pass : FPlan) {
        const std::size_t batchRows = std::max<std::size_t>(1, FSlotBytes / pass.RowBytes);
        for (std::size_t left = pass.Rows; left > 0;) {
            TZUDInflatedBatch* slot = FreeSlot();
            if (!slot) return;
            const std::size_t want = std::min(batchRows, left);
            left -= want;
            const bool goOn = Inflate(*slot, pass.RowBytes, want, left == 0);
            Publish();
            if (!goOn) return;
        }
    }
}
