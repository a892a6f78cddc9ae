// The progress report both stream directions of the PNG codec send through a graphic's
// OnProgress event.
#pragma once

#include <string>

#include "Graphic.h"

// Calls graphic's OnProgress, when assigned, with psStarting for 0, psRunning for 1..99 and
// psEnding (reported as 100) otherwise. Always answers false: a report never asks the codec to
// stop.
bool NotifyProgress(int percent, TGraphic& graphic, const std::string& message);
