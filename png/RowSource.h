// TZUDRowSource: the image data of a PNG file as unfiltered rows, one pass at a time. It owns
// the inflate stream (TZUDZLIBInflate) and the staging block rows are inflated into.
//
// Rows are normally inflated about 256 KiB at a time into the staging block and unfiltered
// there in place, each against the row above it; the last row of a batch is carried into
// PrevRow for the next batch. In one-by-one mode (rows a password decodes after they leave
// here) each row is inflated into CurRow, unfiltered against PrevRow and copied into PrevRow,
// so the next row is unfiltered against the row as it came out of the unfilter.
//
// A large picture's rows can be inflated ahead on a second thread (InflateAhead), given the
// passes up front; what the rows and the answers are does not change with it.
//
// Use: construct with the input callback and the input's end-of-data test; check Ready;
// Start, and InflateAhead where wanted; then StartPass at the first row of each pass and
// NextRow for every row, asking InputEnded where a pass ends; Finish before the input's state
// is looked at again. A row whose data is corrupt or missing answers nullptr; rows inflated
// completely before such a failure are still handed out first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "InflateAhead.h"
#include "ZlibInflate.h"

class TZUDRowSource {
  public:
    // refill and rewind as for TZUDZLIBInflate; inputEnded tells whether the input has ended.
    TZUDRowSource(TObject* owner, TZUDZLIBCallback refill, std::function<void()> rewind,
                  std::function<bool()> inputEnded);
    ~TZUDRowSource();
    TZUDRowSource(const TZUDRowSource&) = delete;
    TZUDRowSource& operator=(const TZUDRowSource&) = delete;

    // False when the inflate stream could not be set up.
    bool Ready() const { return FInflater.Ready(); }
    // Reads the zlib header and sets up the staging block for rows in rows' CurRow and PrevRow
    // (the row state stays the caller's); largestRow is the longest span a placer may read from
    // a staged row. 0, or -1 when the header is not one we can inflate.
    int Start(TZUDPNGInfo& rows, bool oneByOne, std::size_t largestRow);
    // After Start: inflates the passes of plan (the image's, in order) on a thread of their
    // own from here on. False, and nothing changed, where rows go one by one or the thread
    // cannot be had.
    bool InflateAhead(std::vector<TZUDPassPlan> plan);
    // Ends the inflate thread, if any; from here on the input is the caller's alone.
    void Finish();
    // The first row of a pass is unfiltered against a row of zeros.
    void StartPass(std::size_t rowBytes);
    // The next row's pixel bytes (behind its filter byte), unfiltered; rowsLeft are the rows
    // of the pass from this one on. nullptr on a read error.
    std::uint8_t* NextRow(std::size_t rowsLeft);
    // Whether the input had ended when the row last handed out was inflated.
    bool InputEnded() const;

  private:
    std::uint8_t* NextRowAlone();
    // Fills the staging block with the next batch; false when no row came.
    bool Refill(std::size_t rowsLeft);

    TZUDZLIBInflate FInflater;
    std::function<bool()> FInputEnded;
    std::unique_ptr<TZUDInflateAhead> FAhead;
    std::uint8_t* FBatch = nullptr;  // the staging block, or the batch the thread handed over
    bool FBatchEnded = false;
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
