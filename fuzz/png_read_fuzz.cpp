// PNG reader under the sanitizers: bytes -> stream -> TZUDPNG::LoadFromStream.
// The last input byte picks options: bit 0 reads through a plain stream (the 64 KiB buffered
// path) instead of a TMemoryStream (in place), bit 1 turns off the MacBinary check, bit 2 gives
// a password and a row decoder, bit 3 sends alpha into an outside mask.
#include <cstddef>
#include <cstdint>

#include "ZudPng.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (std::size_t{1} << 22)) return 0;
    const std::uint8_t options = data[size - 1];
    const auto length = static_cast<std::int64_t>(size - 1);
    TZUDPNG png;
    TBitmap mask;
    png.MacBinaryCheck = (options & 2) == 0;
    if (options & 4) {
        png.Password = "key";
        png.OnDecode = [](TObject*, std::uint8_t* buf, int len, int line, const std::string&) {
            for (int i = 0; i < len; ++i) buf[i] = static_cast<std::uint8_t>(buf[i] ^ (line + i));
        };
    }
    if (options & 8) png.AlphaMask = &mask;
    int reports = 0;
    png.OnProgress = [&](TObject*, TProgressStage, std::uint8_t, bool, const TRect&,
                         const std::string&) { ++reports; };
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
        TBitmap copy;
        copy.Assign(&png);
    } catch (const Exception&) {
    }
    return 0;
}
