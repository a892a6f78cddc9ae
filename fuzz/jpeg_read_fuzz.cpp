// JPEG reading: bytes -> TMemoryStream -> TJPEGImage::LoadFromStream -> TBitmap::Assign, and for
// some inputs the decoded bitmap saved again. The last input byte chooses the decode settings
// and is not part of the stream:
//   bit 0 8-bit pixel format   bits 1-2 scale   bit 3 progressive display   bit 4 grayscale
//   bit 5 best speed           bit 6 no smoothing   bit 7 save the result as JPEG again
#include <cstddef>
#include <cstdint>

#include "Bitmap.h"
#include "Jpeg.h"
#include "Streams.h"

namespace {
// Larger pictures are valid but only slow the search down. At this size even 500 scans of the
// whole picture take well under scripts/fuzz.sh's timeout, so an input that runs into it shows
// work the decoder does not bound.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 18;
// Progressive display redoes the whole picture for every scan.
constexpr std::int64_t kMaxPixelsPassByPass = std::int64_t{1} << 16;
constexpr std::size_t kMaxInput = std::size_t{1} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const std::uint8_t options = data[size - 1];
    TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<std::int64_t>(size - 1));
    stream.SetPosition(0);
    try {
        TJPEGImage jpeg;
        jpeg.LoadFromStream(stream);
        const std::int64_t pixels = std::int64_t{jpeg.GetWidth()} * jpeg.GetHeight();
        const bool passByPass = options & 8;
        if (pixels > (passByPass ? kMaxPixelsPassByPass : kMaxPixels)) return 0;
        jpeg.SetPixelFormat(options & 1 ? TJPEGPixelFormat::jf8Bit : TJPEGPixelFormat::jf24Bit);
        jpeg.SetScale(static_cast<TJPEGScale>((options >> 1) & 3));
        jpeg.SetProgressiveDisplay(passByPass);
        jpeg.SetGrayscale(options & 16);
        jpeg.SetPerformance(options & 32 ? TJPEGPerformance::jpBestSpeed
                                         : TJPEGPerformance::jpBestQuality);
        jpeg.SetSmoothing(!(options & 64));
        TBitmap bitmap;
        bitmap.Assign(&jpeg);
        if (options & 128) {
            TJPEGImage out;
            out.Assign(&bitmap);
            TMemoryStream saved;
            out.SaveToStream(saved);
        }
    } catch (const Exception&) {
    }
    return 0;
}
