#include "RowSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Unfilter.h"

namespace {
constexpr std::size_t kStageBytes = 256 * 1024;
}  // namespace

TZUDRowSource::TZUDRowSource(TObject* owner, TZUDZLIBCallback refill)
    : FInflater(owner, std::move(refill)) {}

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

std::uint8_t* TZUDRowSource::NextRow(std::size_t rowsLeft) {
    if (FOneByOne) return NextRowAlone();
    if (FNext == FStaged) {
        if (FFailed) return nullptr;
        if (FStaged > 0)
            std::memcpy(FRows->PrevRow, FStage.data() + (FStaged - 1) * FRowBytes, FRowBytes);
        const std::size_t want = std::min(FBatchRows, rowsLeft);
        const int r = FInflater.ZLIBDecode({FStage.data(), want * FRowBytes});
        FStaged = want;
        if (r < 0) {
            // Rows completed before the failure are still handed out.
            FStaged = (want * FRowBytes - FInflater.Info().stream.avail_out) / FRowBytes;
            FFailed = true;
            if (FStaged == 0) return nullptr;
        }
        FNext = 0;
    }
    std::uint8_t* cur = FStage.data() + FNext * FRowBytes;
    const std::uint8_t* prev = FNext == 0 ? FRows->PrevRow : cur - FRowBytes;
    if (UnfilterRow({cur, FRowBytes}, {prev, FRowBytes}, FBpp) < 0) return nullptr;
    ++FNext;
    return cur + 1;
}
