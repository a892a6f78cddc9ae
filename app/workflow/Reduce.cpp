/*
 * Adapts platform bitmaps to ReduceRows. Both pictures are forced to 24 bits, their row addresses
 * are collected into tables, and the reduction runs over those tables. ReduceAlphaMask reuses
 * ReduceImage on a black-and-white copy of the source to learn which result pixels received no
 * counted source pixel.
 */
#include "Reduce.h"

#include <stdexcept>

#include "ReduceRows.h"

namespace {
// One scanline address per row, top row first; the addresses stay valid only until the bitmap's
// format or size changes.
TRowTable RowTable(TBitmap& bitmap) {
    TRowTable rows(static_cast<std::size_t>(bitmap.GetHeight()));
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        rows[static_cast<std::size_t>(y)] = bitmap.ScanLine(y);
    return rows;
}
}  // namespace

void ReduceImage(TBitmap& source, TBitmap& result, TColor transparent, TColor background,
                 const TReduceProgress& progress) {
    if (source.GetEmpty()) throw std::invalid_argument("no source picture to reduce");
    if (result.GetEmpty()) throw std::invalid_argument("the target size has no pixels");
    // The format comes first: changing it replaces the storage and with it every row address.
    source.SetPixelFormat(pf24bit);
    result.SetPixelFormat(pf24bit);
    const TRowTable srcRows = RowTable(source);
    const TRowTable dstRows = RowTable(result);
    // The callback is left without a function when no progress is wanted; otherwise it forwards
    // each text and returns 0.
    ProgressCallback callback;
    if (progress) {
        callback.Function = [&progress](void*, std::string text) {
            progress(text);
            return 0;
        };
    }
    ReduceRows(srcRows, dstRows, source.GetWidth(), result.GetWidth(), transparent, background,
               callback);
    // The title is sent only after ReduceRows returns, so an exception from the run skips it.
    if (progress) progress(kWindowTitle);
}

void ReduceAlphaMask(TBitmap& source, TColor transparent, int width, int height, TBitmap& mask) {
    if (source.GetEmpty()) throw std::invalid_argument("no source picture to reduce");
    if (width < 1 || height < 1) throw std::invalid_argument("the target size has no pixels");
    source.SetPixelFormat(pf24bit);
    // Counted pixels become white, key pixels black, and black is both key and background:
    // every average of counted pixels is white, and only a box with none of them stays black.
    const TColorBytes key = SplitColor(transparent);
    const int sw = source.GetWidth(), sh = source.GetHeight();
    TBitmap result;
    result.SetPixelFormat(pf24bit);
    result.SetSize(width, height);
    // Source pixels that equal the key in all three bytes become black, and every other pixel
    // becomes white.
    for (int y = 0; y < sh; ++y) {
        unsigned char* row = source.ScanLine(y);
        for (int x = 0; x < sw; ++x) {
            unsigned char* p = row + 3 * x;
            const bool isKey = p[0] == key.Blue && p[1] == key.Green && p[2] == key.Red;
            const auto mark = static_cast<unsigned char>(isKey ? 0 : 255);
            p[0] = p[1] = p[2] = mark;
        }
    }
    // Example: a box holding two white pixels and one key pixel averages only the two whites and
    // gives 255, while a box of key pixels alone gets the black background, 0.
    ReduceImage(source, result, RGB(0, 0, 0), RGB(0, 0, 0), nullptr);
    TBitmap alpha;
    alpha.SetPixelFormat(pf8bit);
    alpha.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = alpha.ScanLine(y);
        const unsigned char* in = result.ScanLine(y);
        // Inverting turns 255 into 0 (opaque) and 0 into 255 (fully transparent), the 255 - alpha
        // form; only the first byte of each result pixel is read.
        for (int x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(255 - in[3 * x]);
    }
    // Swap hands the new mask to the caller, and the caller's old bitmap ends in the local, which
    // is destroyed.
    mask.Swap(alpha);
}
