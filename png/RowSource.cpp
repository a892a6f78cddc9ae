#include "RowSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Unfilter.h"

namespace {
constexpr std::size_t kStageBytes = 256 * 1024;
// Batches in flight between the inflate thread and the rows' taker: one being inflated, one
// being placed, and one to take up the jitter between them.
constexpr int kAheadSlots = 3;
}  // namespace

TZUDRowSource::TZUDRowSource(TObject* owner, TZUDZLIBCallback refill,
                             std::function<bool()> inputEnded)
    : FInflater(owner, std::move(refill)), FInputEnded(std::move(inputEnded)) {}

TZUDRowSource::~TZUDRowSource() {
    Finish();
}

void TZUDRowSource::Finish() {
    if (FAhead) FAhead->Stop();
}

bool TZUDRowSource::InflateAhead(std::vector<TZUDPassPlan> plan) {
    if (FOneByOne || FStage.empty()) return false;
    try {
        // The thread's batches are the staging block's, so it cuts them as Refill would.
        FAhead = std::make_unique<TZUDInflateAhead>(FInflater, FInputEnded, std::move(plan),
                                                    FStage.size(), kAheadSlots);
    } catch (const std::exception&) {
        return false;  // no thread or no memory for it: the rows come on this one
    }
    FStage.clear();
    FStage.shrink_to_fit();
    return true;
}

bool TZUDRowSource::InputEnded() const {
    return FAhead ? FBatchEnded : FInputEnded();
}

int TZUDRowSource::Start(TZUDPNGInfo& rows, bool oneByOne, std::size_t largestRow) {
    if (FInflater.ZLIBDecodeHeader() != 0) return -1;
    FRows = &rows;
    FOneByOne = oneByOne;
    FBpp = rows.PixelBits >= 8 ? rows.PixelBits / 8 : 1;
    // About 256 KiB of rows per inflate call: fewer calls, and zlib copies less into its
    // window. The slack covers placers that copy a whole padded bitmap row from the last
    // staged row.
    if (!oneByOne) FStage.assign(std::max(kStageBytes, largestRow) + 8, 0);
    return 0;
}

void TZUDRowSource::StartPass(std::size_t rowBytes) {
    FRowBytes = rowBytes;
    FRows->RowBytes = static_cast<int>(rowBytes);
    std::memset(FRows->PrevRow, 0, rowBytes);
    FBatchRows = std::max<std::size_t>(1, FStage.size() / rowBytes);
    FStaged = FNext = 0;
    FFailed = false;
}

std::uint8_t* TZUDRowSource::NextRowAlone() {
    if (png_read_line(FInflater, *FRows) < 0) return nullptr;
    std::memcpy(FRows->PrevRow, FRows->CurRow, FRowBytes);
    return FRows->CurRow + 1;
}

bool TZUDRowSource::Refill(std::size_t rowsLeft) {
    if (FAhead) {
        const TZUDInflatedBatch& batch = FAhead->Next();
        if (batch.Error) std::rethrow_exception(batch.Error);
        FBatch = batch.Rows;
        FStaged = batch.Count;
        FFailed = batch.Short;
        FBatchEnded = batch.InputEnded;
        return FStaged > 0;
    }
    FBatch = FStage.data();
    const std::size_t want = std::min(FBatchRows, rowsLeft);
    const int r = FInflater.ZLIBDecode({FBatch, want * FRowBytes});
    FStaged = want;
    if (r < 0) {
        // Rows completed before the failure are still handed out.
        FStaged = (want * FRowBytes - FInflater.Info().stream.avail_out) / FRowBytes;
        FFailed = true;
    }
    return FStaged > 0;
}

std::uint8_t* TZUDRowSource::NextRow(std::size_t rowsLeft) {
    if (FOneByOne) return NextRowAlone();
    if (FNext == FStaged) {
        if (FFailed) return nullptr;
        if (FStaged > 0) std::memcpy(FRows->PrevRow, FBatch + (FStaged - 1) * FRowBytes, FRowBytes);
        FNext = 0;
        if (!Refill(rowsLeft)) return nullptr;
    }
    std::uint8_t* cur = FBatch + FNext * FRowBytes;
    const std::uint8_t* prev = FNext == 0 ? FRows->PrevRow : cur - FRowBytes;
    if (UnfilterRow({cur, FRowBytes}, {prev, FRowBytes}, FBpp) < 0) return nullptr;
    ++FNext;
    return cur + 1;
}
