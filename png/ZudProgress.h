// Progress of a load or a save, as both stream directions of the PNG codec report it through a
// graphic's OnProgress event.
//
// A run divides the percent scale into phases. Start leaves 99 points to hand out; each Open
// closes the current phase and gives the next a share of the points still free; inside a phase
// the percentage grows with the work done, either the stream position or a count of units the
// codec passes. Advance answers a percentage only when it is above the last one answered, so
// reports never go backwards. The report of 0 at the start and of 100 at the end are the
// caller's, through NotifyProgress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Graphic.h"

// What a phase follows. The ordinals are the mode numbers of the codec's phase model.
enum class TZUDProgressMode : std::uint8_t { pmPosition = 0, pmCount = 1 };

// A share of 0 (or 100 and more) gives a phase every point still free.
inline constexpr int kProgressRestShare = 0;

class TZUDProgressPhases {
  public:
    // What a phase does with work beyond its end: the read side holds the report at the end of
    // the phase, the write side reports beyond it.
    enum class TOverrun : std::uint8_t { HoldAtSpan, ReportBeyond };

    explicit TZUDProgressPhases(TOverrun overrun) : FOverrun(overrun) {}

    // Every point free again, no phase open.
    void Start();
    // Closes the current phase and opens one that takes share % (1..99; else all) of the
    // points left. A position phase runs from position over size bytes, a count phase over
    // total units; a size or total of 0 or less counts as 1.
    void OpenPosition(std::int64_t size, std::int64_t position, int share);
    void OpenCount(std::int64_t total, int share);
    // The percentage to report for the work done so far (the phase's mode picks the stream
    // position or the unit count), or nothing when it is not above the last one answered.
    std::optional<int> Advance(std::int64_t position, std::int64_t count);

    TZUDProgressMode Mode() const { return FProgressMode; }
    // The count of the last report in a count phase.
    std::int64_t LastCount() const { return FProgressCount; }

  private:
    void Open(TZUDProgressMode mode, std::int64_t total, int share);

    const TOverrun FOverrun;
    int FProgressBase = 0;  // points of the phases closed before this one
    int FProgressLast = 0;  // the last percentage answered
    int FProgressSpan = 0;  // points of the current phase
    int FProgressRest = 0;  // points not yet given to a phase
    std::int64_t FProgressTotal = 1;
    TZUDProgressMode FProgressMode = TZUDProgressMode::pmPosition;
    std::int64_t FProgressStart = 0;
    std::int64_t FProgressCount = 0;
};

// Calls graphic's OnProgress, when assigned, with psStarting for 0, psRunning for 1..99 and
// psEnding (reported as 100) otherwise. Always answers false: a report never asks the codec to
// stop.
bool NotifyProgress(int percent, TGraphic& graphic, const std::string& message);
