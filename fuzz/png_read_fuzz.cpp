// PNG reader under the sanitizers: bytes -> stream -> TZUDPNG::LoadFromStream.
// The last input byte picks options: bit 0 reads through a plain stream (the 64 KiB buffered
// path) instead of a TMemoryStream (in place), bit 1 turns off the MacBinary check, bit 2 gives
// a password and a row decoder, bit 3 sends alpha into an outside mask.
//
// Besides surviving, a read must keep its promises, and a broken one aborts: progress comes as
// one start at 0, running reports of rising percent within 1..99, and at most one end at 100,
// after which nothing more arrives; a read that succeeds and has started has ended (an empty
// stream reads as nothing, without a report). Whenever the bitmap has a size, in a report or
// after the read, it is the header's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PngReadOptions.h"
#include "ZudPng.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "png_read: %s\n", what);
    std::abort();
}

std::uint32_t BigEndian(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct THeaderSize {
    bool Known = false;
    std::uint32_t Width = 0, Height = 0;
};

// The size in the first IHDR, found the way the reader walks the chunks: after the 128-byte
// MacBinary prefix the reader recognises by its two zero bytes (else from the start), past the
// signature, chunk by chunk up to the image data. The reader refuses a second IHDR.
THeaderSize ReadHeaderSize(const std::uint8_t* data, std::size_t length, bool macBinaryCheck) {
    std::size_t at = 0;
    if (macBinaryCheck && length > 128 && data[0] == 0 && data[74] == 0) at = 128;
    THeaderSize header;
    for (at += 8; at + 8 <= length;) {
        const std::uint32_t size = BigEndian(data + at);
        const std::uint8_t* type = data + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) break;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (at + 16 > length) break;
            header.Known = true;
            header.Width = BigEndian(data + at + 8);
            header.Height = BigEndian(data + at + 12);
            break;
        }
        if (size >= 0x80000000u || size > length - at - 8) break;
        at += std::size_t{12} + size;
    }
    return header;
}

class TProgressCheck {
  public:
    explicit TProgressCheck(const THeaderSize& header) : FHeader(header) {}

    void Report(TObject* sender, TProgressStage stage, int percent) {
        if (FEnded) Fail("a progress report after the end");
        if (FCount++ == 0) {
            if (stage != psStarting || percent != 0) Fail("the first report is not a start at 0");
        } else if (stage == psStarting) {
            Fail("a second start");
        } else if (stage == psRunning) {
            if (percent < 1 || percent > 99 || percent <= FLast)
                Fail("running reports out of order");
        } else if (percent != 100) {
            Fail("an end not at 100");
        }
        FEnded = stage == psEnding;
        FLast = percent;
        if (const auto* graphic = dynamic_cast<const TGraphic*>(sender)) CheckSize(*graphic);
    }

    void CheckSize(const TGraphic& graphic) const {
        if (graphic.GetWidth() == 0 && graphic.GetHeight() == 0) return;
        if (!FHeader.Known) Fail("a bitmap without a header");
        if (static_cast<std::uint32_t>(graphic.GetWidth()) != FHeader.Width ||
            static_cast<std::uint32_t>(graphic.GetHeight()) != FHeader.Height)
            Fail("the bitmap's size is not the header's");
    }

    bool Started() const { return FCount > 0; }
    bool Ended() const { return FEnded; }

  private:
    const THeaderSize FHeader;
    int FCount = 0;
    int FLast = 0;
    bool FEnded = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (std::size_t{1} << 22)) return 0;
    const std::uint8_t options = data[size - 1];
    const auto length = static_cast<std::int64_t>(size - 1);
    TZUDPNG png;
    TBitmap mask;
    ApplyPngReadOptions(png, mask, options);
    TProgressCheck check(ReadHeaderSize(data, size - 1, png.MacBinaryCheck));
    png.OnProgress = [&](TObject* sender, TProgressStage stage, std::uint8_t percent, bool,
                         const TRect&,
                         const std::string&) { check.Report(sender, stage, percent); };
    try {
        if (options & 1) {
            TBytesStream stream(data, length);
            png.LoadFromStream(stream);
        } else {
            TMemoryStream stream;
            stream.Write(data, length);
            stream.SetPosition(0);
            png.LoadFromStream(stream);
        }
    } catch (const Exception&) {
        return 0;
    }
    if (check.Started() && !check.Ended()) Fail("a read that succeeded never ended");
    check.CheckSize(png);
    try {
        TBitmap copy;
        copy.Assign(&png);
    } catch (const Exception&) {
    }
    return 0;
}
