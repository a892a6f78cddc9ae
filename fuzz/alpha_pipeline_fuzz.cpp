// Pictures with transparency through the batch pipeline: PNG bytes -> LoadPicture (through a
// file, as the front ends read) -> hidden pixels painted in the key -> reduction to half size
// -> the --alpha mask. The last input byte picks the key: bits 0-1 choose green, black, magenta
// or the colour of the top-left pixel after loading.
// Checks, beside the sanitizers: the hidden mask has the picture's size, every hidden pixel
// shows the key after painting, and every result pixel the mask makes transparent holds the
// background colour.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Reduce.h"
#include "Workflow.h"

namespace {
constexpr TColor kBackground = RGB(1, 2, 3);

void Require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (std::size_t{1} << 20)) return 0;
    const std::uint8_t options = data[size - 1];
    static const std::string file =
        "/tmp/vitrane-alpha-fuzz-" + std::to_string(::getpid()) + ".png";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size - 1));
    }
    TBitmap source;
    THiddenPixels hidden;
    try {
        if (LoadPicture(source, hidden, file) != kLoadOk) return 0;
    } catch (const Exception&) {
        return 0;
    }
    const int w = source.GetWidth(), h = source.GetHeight();
    if (std::int64_t{w} * h > (std::int64_t{1} << 18)) return 0;
    Require(hidden.Empty() || (hidden.Width() == w && hidden.Height() == h));
    source.SetPixelFormat(pf24bit);
    const TColor keys[4] = {RGB(0, 255, 0), RGB(0, 0, 0), RGB(255, 0, 255), source.GetPixel(0, 0)};
    const TColor key = keys[options & 3];
    PaintHiddenPixels(source, hidden, key);
    for (int y = 0; y < h && !hidden.Empty(); ++y)
        for (int x = 0; x < w; ++x)
            if (hidden.Hidden(x, y)) Require(source.GetPixel(x, y) == key);

    TBitmap result;
    result.SetPixelFormat(pf24bit);
    result.SetSize((w + 1) / 2, (h + 1) / 2);
    ReduceImage(source, result, key, kBackground, nullptr);
    TBitmap mask;
    ReduceAlphaMask(source, key, result.GetWidth(), result.GetHeight(), mask);
    Require(mask.GetWidth() == result.GetWidth() && mask.GetHeight() == result.GetHeight());
    for (int y = 0; y < result.GetHeight(); ++y) {
        const std::uint8_t* m = mask.ScanLine(y);
        for (int x = 0; x < result.GetWidth(); ++x) {
            Require(m[x] == 0 || m[x] == 255);
            if (m[x] == 255) Require(result.GetPixel(x, y) == kBackground);
        }
    }
    return 0;
}
