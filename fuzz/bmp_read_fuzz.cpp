// BMP reading: bytes -> TMemoryStream -> TBitmap::LoadFromStream, the load every front end runs
// for .bmp files. Each input is loaded twice, with fresh pixel memory filled with 0x00 and then
// 0xFF; every row of both results is read after converting to 24 bits, and a pixel that differs
// between the two came from memory the file never defined, which aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Bitmap.h"
#include "PixelStore.h"
#include "Streams.h"

namespace {
// Larger pictures (RLE files may declare up to the cap in a few bytes) are loaded once, without
// the second load and the conversion, which would only slow the search down.
constexpr std::int64_t kMaxComparedPixels = std::int64_t{1} << 18;
constexpr std::size_t kMaxInput = std::size_t{1} << 20;

// The picture's rows as 24-bit pixels, or nothing when the load failed.
std::vector<std::uint8_t> Load(const std::uint8_t* data, std::size_t size, int fill, bool& large) {
    SetPixelStoreFillForTesting(fill);
    std::vector<std::uint8_t> pixels;
    TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<std::int64_t>(size));
    stream.SetPosition(0);
    try {
        TBitmap bitmap;
        bitmap.LoadFromStream(stream);
        large = std::int64_t{bitmap.GetWidth()} * bitmap.GetHeight() > kMaxComparedPixels;
        if (large) {
            SetPixelStoreFillForTesting(-1);
            return pixels;
        }
        bitmap.SetPixelFormat(pf24bit);
        const auto rowBytes = static_cast<std::size_t>(bitmap.GetWidth()) * 3;
        for (int y = 0; y < bitmap.GetHeight(); ++y) {
            const std::uint8_t* row = bitmap.ScanLine(y);
            pixels.insert(pixels.end(), row, row + rowBytes);
        }
    } catch (const Exception&) {
    }
    SetPixelStoreFillForTesting(-1);
    return pixels;
}

// An RLE file may declare a picture up to the cap in a few bytes; the reader then takes and
// clears all of it, which is right but turns the search into page faults. Such inputs are left
// out (the unit tests and scripts/hostile.sh cover them); uncompressed ones are refused from
// their size, cheaply, and stay in.
bool LargeRle(const std::uint8_t* data, std::size_t size) {
    if (size < 34) return false;
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{data[at]} | (std::uint32_t{data[at + 1]} << 8) |
               (std::uint32_t{data[at + 2]} << 16) | (std::uint32_t{data[at + 3]} << 24);
    };
    if (u32(14) < 40 || (u32(30) != 1 && u32(30) != 2)) return false;
    const std::int64_t width = static_cast<std::int32_t>(u32(18));
    const std::int64_t height = static_cast<std::int32_t>(u32(22));
    return width * (height < 0 ? -height : height) > kMaxComparedPixels;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput || LargeRle(data, size)) return 0;
    bool large = false;
    const std::vector<std::uint8_t> zeros = Load(data, size, 0x00, large);
    if (large) return 0;
    const std::vector<std::uint8_t> ones = Load(data, size, 0xFF, large);
    if (zeros != ones) std::abort();
    return 0;
}
