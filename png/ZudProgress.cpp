#include "ZudProgress.h"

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
    if (percent == 0) {
        stage = psStarting;
    } else if (percent < 1 || percent > 99) {
        stage = psEnding;
        percent = 100;
    }
    TProgressCaller::Raise(graphic, stage, static_cast<std::uint8_t>(percent), message);
    return false;
}
