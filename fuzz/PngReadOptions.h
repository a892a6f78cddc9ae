// The options the PNG fuzz targets take from an input's last byte: bit 1 turns off the
// MacBinary check, bit 2 gives a password and a row decoder, bit 3 sends alpha into the
// outside mask. Bit 0 (plain or memory stream) is the caller's to read.
#pragma once

#include <cstdint>

#include "ZudPng.h"

inline void ApplyPngReadOptions(TZUDPNG& png, TBitmap& mask, std::uint8_t options) {
    png.MacBinaryCheck = (options & 2) == 0;
    if (options & 4) {
        png.Password = "key";
        png.OnDecode = [](TObject*, std::uint8_t* buf, int len, int line, const std::string&) {
            for (int i = 0; i < len; ++i) buf[i] = static_cast<std::uint8_t>(buf[i] ^ (line + i));
        };
    }
    if (options & 8) png.AlphaMask = &mask;
}
