/*
 * Turns codec work into percentages and hands them to a graphic's OnProgress handler.
 * TZUDProgressPhases splits 99 points into phases, one for each Open, and Advance maps the work
 * done in the current phase into that phase's points. NotifyProgress picks the stage from the
 * percentage.
 */
#include "ZudProgress.h"

#include <algorithm>

namespace {
// TGraphic::Progress is protected; this lets the codecs raise a graphic's event as its sender.
struct TProgressCaller : TGraphic {
    static void Raise(TGraphic& graphic, TProgressStage stage, std::uint8_t percent,
                      const std::string& msg) {
        if (graphic.OnProgress) graphic.OnProgress(&graphic, stage, percent, false, TRect{}, msg);
    }
};
}  // namespace

bool NotifyProgress(int percent, TGraphic& graphic, const std::string& message) {
    if (!graphic.OnProgress) return false;
    TProgressStage stage = psRunning;
    // Below 0 or above 99 counts as an end: -1 and 150 both report psEnding with 100.
    if (percent == 0) {
        stage = psStarting;
    } else if (percent < 1 || percent > 99) {
        stage = psEnding;
        percent = 100;
    }
    TProgressCaller::Raise(graphic, stage, static_cast<std::uint8_t>(percent), message);
    return false;
}

void TZUDProgressPhases::Start() {
    FProgressBase = 0;
    FProgressLast = 0;
    FProgressSpan = 0;
    FProgressRest = 99;
}

void TZUDProgressPhases::Open(TZUDProgressMode mode, std::int64_t total, int share) {
    FProgressBase += FProgressSpan;
    FProgressLast = FProgressBase;
    FProgressRest -= FProgressSpan;
    FProgressTotal = total > 0 ? total : 1;
    FProgressMode = mode;
    // After Start, a share of 30 gets 99 * 30 / 100 = 29 points; the next Open with share 0 starts
    // at 29 and gets the 70 left.
    FProgressSpan = (share >= 1 && share <= 99) ? FProgressRest * share / 100 : FProgressRest;
}

void TZUDProgressPhases::OpenPosition(std::int64_t size, std::int64_t position, int share) {
    Open(TZUDProgressMode::pmPosition, size, share);
    FProgressStart = position;
}

void TZUDProgressPhases::OpenCount(std::int64_t total, int share) {
    Open(TZUDProgressMode::pmCount, total, share);
}

std::optional<int> TZUDProgressPhases::Advance(std::int64_t position, std::int64_t count) {
    const bool counting = FProgressMode == TZUDProgressMode::pmCount;
    std::int64_t done = counting ? count : position - FProgressStart;
    if (FOverrun == TOverrun::HoldAtSpan) done = std::clamp<std::int64_t>(done, 0, FProgressTotal);
    // 64-bit products: a window of many megabytes times a span of 99 passes 2^31.
    const std::int64_t p = done * FProgressSpan / FProgressTotal + FProgressBase;
    // In that 70-point phase over 10 rows, row 4 gives 4 * 70 / 10 + 29 = 57. A result not above
    // the last answer is dropped, so repeats and regressions report nothing.
    if (p <= FProgressLast) return std::nullopt;
    FProgressLast = static_cast<int>(p);
    if (counting) FProgressCount = count;
    return FProgressLast;
}
