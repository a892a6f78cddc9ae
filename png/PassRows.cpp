/*
 * Steps through an image's rows pass by pass. Next advances within the current pass, or calls
 * EnterPass on the following passes until one holds pixels. EnterPass sets that pass's row count,
 * first row, row step and placement.
 */
#include "PassRows.h"

TZUDPassRows::TZUDPassRows(bool adam7, int width, int height, int pixelBits, int bitCount,
                           int dibLineSize)
    : FAdam7(adam7),
      FWidth(width),
      FHeight(height),
      FPixelBits(pixelBits),
      FUnit(bitCount == 24 ? 3 : 1) {
    FPlace.DIBLineSize = dibLineSize;
}

bool TZUDPassRows::EnterPass(int pass) {
    FPass = pass;
    FRow = 0;
    if (!FAdam7) {
        FPlace.PassWidth = FWidth;
        FRows = FHeight;
        FY0 = 0;
        FDY = 1;
        FPlace.PassX = FPlace.PassXPx = 0;
        FPlace.PassDX = FPlace.PassDXPx = 1;
    } else {
        const TAdam7Pass& a = kAdam7[pass];
        FPlace.PassWidth = Adam7PassWidth(pass, FWidth);
        FRows = Adam7PassHeight(pass, FHeight);
        FY0 = a.YStart;
        FDY = a.YStep;
        FPlace.PassXPx = a.XStart;
        FPlace.PassDXPx = a.XStep;
        // Example: pass 1 starts at pixel 4 and steps by 8, so in a 24-bit row it starts at byte
        // 12 and steps by 24.
        FPlace.PassX = a.XStart * FUnit;
        FPlace.PassDX = a.XStep * FUnit;
    }
    // Example: 5 pixels of 4 bits take 3 bytes, 4 with the filter byte.
    FRowBytes = static_cast<std::size_t>((std::int64_t{FPlace.PassWidth} * FPixelBits + 7) / 8 + 1);
    return FPlace.PassWidth > 0 && FRows > 0;
}

bool TZUDPassRows::Next() {
    if (FPass >= 0 && FRow + 1 < FRows) {
        ++FRow;
        ++FNumber;
        return true;
    }
    const int lastPass = FAdam7 ? 6 : 0;
    for (int pass = FPass + 1; pass <= lastPass; ++pass) {
        if (EnterPass(pass)) {
            ++FNumber;
            return true;
        }
    }
    // Leaves the position past the last pass, so further calls keep returning false.
    FPass = lastPass + 1;
    FRows = 0;
    return false;
}

std::int64_t TZUDPassRows::InflatedBytes() const {
    std::int64_t bytes = 0;
    for (int pass = 0; pass <= (FAdam7 ? 6 : 0); ++pass) {
        const std::int64_t width = FAdam7 ? Adam7PassWidth(pass, FWidth) : FWidth;
        const std::int64_t rows = FAdam7 ? Adam7PassHeight(pass, FHeight) : FHeight;
        if (width > 0) bytes += rows * ((width * FPixelBits + 7) / 8 + 1);
    }
    return bytes;
}
