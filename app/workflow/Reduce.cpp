#include "Reduce.h"

#include "ReduceRows.h"

namespace {
TRowTable RowTable(TBitmap& bitmap) {
    TRowTable rows(static_cast<std::size_t>(bitmap.GetHeight()));
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        rows[static_cast<std::size_t>(y)] = bitmap.ScanLine(y);
    return rows;
}
}  // namespace

void ReduceImage(TBitmap& source, TBitmap& result, TColor transparent, TColor background,
                 const TReduceProgress& progress) {
    if (source.GetEmpty()) throw EInvalidGraphicOperation(SNoSourcePicture);
    if (result.GetEmpty()) throw EInvalidGraphicOperation(SNoTargetPixels);
    // The format comes first: changing it replaces the storage and with it every row address.
    source.SetPixelFormat(pf24bit);
    result.SetPixelFormat(pf24bit);
    const TRowTable srcRows = RowTable(source);
    const TRowTable dstRows = RowTable(result);
    ProgressCallback callback;
    if (progress) {
        callback.Function = [&progress](void*, const std::string& text) {
            progress(text);
            return 0;
        };
    }
    ReduceRows(srcRows, dstRows, source.GetWidth(), result.GetWidth(), transparent, background,
               callback);
    if (progress) progress(kWindowTitle);
}
