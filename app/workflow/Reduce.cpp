#include "Reduce.h"

#include <cstring>
#include <stdexcept>
#include <vector>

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
    if (source.GetEmpty()) throw std::invalid_argument("no source picture to reduce");
    if (result.GetEmpty()) throw std::invalid_argument("the target size has no pixels");
    // The format comes first: changing it replaces the storage and with it every row address.
    source.SetPixelFormat(pf24bit);
    result.SetPixelFormat(pf24bit);
    const TRowTable srcRows = RowTable(source);
    const TRowTable dstRows = RowTable(result);
    ProgressCallback callback;
    if (progress) {
        callback.Function = [&progress](void*, std::string text) {
            progress(text);
            return 0;
        };
    }
    ReduceRows(srcRows, dstRows, source.GetWidth(), result.GetWidth(), transparent, background,
               callback);
    if (progress) progress(kWindowTitle);
}

void ReduceAlphaMask(const TBitmap& source, TColor transparent, int width, int height,
                     TBitmap& mask) {
    if (source.GetEmpty()) throw std::invalid_argument("no source picture to reduce");
    if (source.GetPixelFormat() != pf24bit) throw std::invalid_argument("the source is not 24-bit");
    // Counted pixels become white, key pixels black, and black is both key and background:
    // every average of counted pixels is white, and only a box with none of them stays black.
    const TColorBytes key = SplitColor(transparent);
    const int sw = source.GetWidth(), sh = source.GetHeight();
    const auto rowBytes = static_cast<std::size_t>(sw) * kBytesPerPixel;
    std::vector<unsigned char> marks(rowBytes * static_cast<std::size_t>(sh));
    TRowTable srcRows(static_cast<std::size_t>(sh));
    for (int y = 0; y < sh; ++y) {
        const unsigned char* in = source.ScanLine(y);
        unsigned char* out = marks.data() + rowBytes * static_cast<std::size_t>(y);
        srcRows[static_cast<std::size_t>(y)] = out;
        for (int x = 0; x < sw; ++x)
            if (!PixelMatches(PixelAt(in, x), key)) WritePixel(PixelAt(out, x), {255, 255, 255});
    }
    const auto dstBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    std::vector<unsigned char> reduced(dstBytes * static_cast<std::size_t>(height));
    TRowTable dstRows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        dstRows[static_cast<std::size_t>(y)] =
            reduced.data() + dstBytes * static_cast<std::size_t>(y);
    ReduceRows(srcRows, dstRows, sw, width, RGB(0, 0, 0), RGB(0, 0, 0), ProgressCallback{});
    TBitmap result;
    result.SetPixelFormat(pf8bit);
    result.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = result.ScanLine(y);
        const unsigned char* in = dstRows[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x)
            out[x] =
                static_cast<std::uint8_t>(255 - in[static_cast<std::size_t>(x) * kBytesPerPixel]);
    }
    mask.Swap(result);
}
