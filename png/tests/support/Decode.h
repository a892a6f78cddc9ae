// Loads bytes into a TZUDPNG the way the program does, through a memory stream (in place) or a
// plain stream (the buffered path), and keeps the message of an EZUDPNG.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ZudPng.h"
#include "support/PngBytes.h"

struct TDecoded {
    std::unique_ptr<TZUDPNG> Png = std::make_unique<TZUDPNG>();
    std::string Error;        // empty: no exception
    std::int64_t EndPos = 0;  // stream position after the load
    const TBitmap& Bmp() const { return Png->Bitmap(); }
    TBitmap& Alpha() const { return Png->InternalAlphaBitmap(); }
};

TDecoded DecodePng(const TBytes& bytes, bool buffered = false,
                   const std::function<void(TZUDPNG&)>& setup = nullptr);
