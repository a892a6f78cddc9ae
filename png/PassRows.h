// TZUDPassRows: the rows of an image in the order its image data holds them, pass by pass for
// Adam7 (passes that hold no pixels for the image's size are skipped) and top to bottom within
// a pass, with the geometry each row is placed by.
//
// Use: construct, then while (rows.Next()) { ... rows.Y(), rows.Place() ... }. Number counts
// the rows from 1 across passes, which is the unit of the row progress. Nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Adam7.h"

class TZUDPassRows {
  public:
    // width x height pixels of pixelBits bits each in the file, placed into rows of bitCount
    // bits (24: placement units are bytes) that are dibLineSize bytes long.
    TZUDPassRows(bool adam7, int width, int height, int pixelBits, int bitCount, int dibLineSize);

    // Moves to the next row, into the next pass that has pixels when the current one is done;
    // false after the last row.
    bool Next();
    bool PassStarts() const { return FRow == 0; }
    bool PassEnds() const { return FRow == FRows - 1; }
    // Rows of the current pass from the current one on, itself included.
    int RowsLeftInPass() const { return FRows - FRow; }
    int Y() const { return FY0 + FRow * FDY; }
    std::int64_t Number() const { return FNumber; }
    const TZUDPassPlace& Place() const { return FPlace; }
    // Bytes of one row of the current pass in the image data, filter byte included.
    std::size_t RowBytes() const { return FRowBytes; }

    // Bytes the image data inflates to over all passes, filter bytes included.
    std::int64_t InflatedBytes() const;

  private:
    // Sets up pass p; false when it holds no pixels.
    bool EnterPass(int pass);

    const bool FAdam7;
    const int FWidth, FHeight, FPixelBits, FUnit;
    int FPass = -1;
    int FRow = 0, FRows = 0, FY0 = 0, FDY = 1;
    std::int64_t FNumber = 0;
    std::size_t FRowBytes = 0;
    TZUDPassPlace FPlace;
};
