// What both reductions share before the first report: the input checks and the progress texts.
#pragma once

#include <string>

#include "ProgressCallback.h"
#include "RasterRows.h"

struct TReduceShape {
    int SrcWidth = 0;
    int SrcHeight = 0;
    int DstWidth = 0;
    int DstHeight = 0;
};

// Throws std::invalid_argument for an empty source, a target with a zero dimension, a table
// longer than an int can count, or a null row address; returns the four dimensions otherwise.
TReduceShape CheckReduceInputs(const TRowTable& srcRows, const TRowTable& dstRows, int srcWidth,
                               int dstWidth);

// The reports of one pass: the row number followed by " / <rows> <unit>". The text's buffer is
// sized up front and rewritten in place, so reporting never allocates.
class TPassProgress {
  public:
    TPassProgress(const ProgressCallback& progress, int rows, const char* unit);
    void Report(int row);

  private:
    const ProgressCallback& FProgress;
    std::string FSuffix;
    std::string FText;
};
