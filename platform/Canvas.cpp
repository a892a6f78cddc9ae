/*
 * Draws a graphic onto a canvas's bitmap by nearest-neighbour scaling into a rectangle.
 * StretchDraw turns any graphic into a TBitmap. Stretch then converts that bitmap to a 32-bit
 * copy, so every source pixel is four bytes, and maps each clipped destination pixel back to one
 * source pixel.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Bitmap.h"

namespace {
// Nearest-neighbour stretch of source into rect of dest, clipped to dest.
void Stretch(TBitmap& dest, const TRect& rect, const TBitmap& source) {
    if (source.GetEmpty() || rect.Width() <= 0 || rect.Height() <= 0 || dest.GetEmpty()) return;
    TBitmap src32;
    src32.Assign(&source);
    src32.SetPixelFormat(pf32bit);
    const int x0 = std::max(0, rect.Left), x1 = std::min(dest.GetWidth(), rect.Right);
    const int y0 = std::max(0, rect.Top), y1 = std::min(dest.GetHeight(), rect.Bottom);
    const TPixelFormat f = dest.GetPixelFormat();
    for (int y = y0; y < y1; ++y) {
        // The source row is taken by proportion, in 64 bits so large sizes cannot overflow: with a
        // rect 200 high over a 100-row source, y - Top = 150 gives row 75.
        const auto sy =
            static_cast<int>(std::int64_t{y - rect.Top} * source.GetHeight() / rect.Height());
        const std::uint8_t* in = src32.ScanLine(sy);
        // 24- and 32-bit destinations are written as raw bytes; every other format goes through
        // SetPixel.
        if (f == pf24bit || f == pf32bit) {
            const int step = f == pf32bit ? 4 : 3;
            std::uint8_t* out = dest.ScanLine(y);
            for (int x = x0; x < x1; ++x) {
                const auto sx = static_cast<int>(std::int64_t{x - rect.Left} * source.GetWidth() /
                                                 rect.Width());
                // Only blue, green and red are copied, so a 32-bit destination keeps its own
                // fourth byte.
                std::memcpy(out + static_cast<std::ptrdiff_t>(x) * step,
                            in + static_cast<std::ptrdiff_t>(sx) * 4, 3);
            }
        } else {
            for (int x = x0; x < x1; ++x) {
                const auto sx = static_cast<int>(std::int64_t{x - rect.Left} * source.GetWidth() /
                                                 rect.Width());
                const std::uint8_t* p = in + static_cast<std::ptrdiff_t>(sx) * 4;
                dest.SetPixel(x, y, RGB(p[2], p[1], p[0]));
            }
        }
    }
}
}  // namespace

void TCanvas::StretchDraw(const TRect& rect, const TGraphic& graphic) {
    // A bitmap is drawn directly; any other graphic is first copied into a bitmap, and that Assign
    // can raise EConvertError.
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic)) {
        Stretch(FBitmap, rect, *bitmap);
        return;
    }
    TBitmap copy;
    copy.Assign(&graphic);
    Stretch(FBitmap, rect, copy);
}
