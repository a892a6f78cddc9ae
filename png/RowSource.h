// TZUDRowSource: the image data of a PNG file as unfiltered rows, one pass at a time. It owns
// the inflate stream (TZUDZLIBInflate) and the staging block rows are inflated into.
//
// Rows are normally inflated about 256 KiB at a time into the staging block and unfiltered
// there in place, each against the row above it; the last row of a batch is carried into
// PrevRow for the next batch. In one-by-one mode (rows a password decodes after they leave
// here) each row is inflated into CurRow, unfiltered against PrevRow and copied into PrevRow,
// so the next row is unfiltered against the row as it came out of the unfilter.
//
// Use: construct with the input callback; check Ready; Start; then StartPass at the first row
// of each pass and NextRow for every row. A row whose data is corrupt or missing answers
// nullptr; rows inflated completely before such a failure are still handed out first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZlibInflate.h"

class TZUDRowSource {
  public:
    TZUDRowSource(TObject* owner, TZUDZLIBCallback refill);

    // False when the inflate stream could not be set up.
    bool Ready() const { return FInflater.Ready(); }
    // Reads the zlib header and sets up the staging block for rows in rows' CurRow and PrevRow
    // (the row state stays the caller's); largestRow is the longest span a placer may read from
    // a staged row. 0, or -1 when the header is not one we can inflate.
    int Start(TZUDPNGInfo& rows, bool oneByOne, std::size_t largestRow);
    // The first row of a pass is unfiltered against a row of zeros.
    void StartPass(std::size_t rowBytes);
    // The next row's pixel bytes (behind its filter byte), unfiltered; rowsLeft are the rows
    // of the pass from this one on. nullptr on a read error.
    std::uint8_t* NextRow(std::size_t rowsLeft);

  private:
    std::uint8_t* NextRowAlone();

    TZUDZLIBInflate FInflater;
    TZUDPNGInfo* FRows = nullptr;
    bool FOneByOne = false;
    std::vector<std::uint8_t> FStage;
    std::size_t FRowBytes = 0;
    std::size_t FBatchRows = 1;
    std::size_t FStaged = 0;
    std::size_t FNext = 0;
    bool FFailed = false;
    int FBpp = 1;
};
