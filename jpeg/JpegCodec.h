// The libjpeg-turbo glue behind TJPEGImage: header parsing, decoding into a TBitmap and encoding
// a 24-bit TBitmap. Each call owns its codec state and frees it on every way out; fatal codec
// errors leave as EJPEG.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Jpeg.h"

struct TJpegHeader {
    int Width = 0;
    int Height = 0;
    bool Grayscale = false;
    bool Progressive = false;
};

// Parses the header of a JPEG stream (up to its first scan).
TJpegHeader ReadJpegHeader(std::span<const std::uint8_t> data);

// Called after each output pass of a progressive display with the pass's number from 1 and the
// share of the stream read so far in percent; the bitmap then holds the picture as far as it
// has arrived.
using TJpegPassEvent = std::function<void(int pass, int percentRead)>;

// Decodes data into bitmap with settings' decode options (grayscale, performance, pixel format,
// progressive display, scale, smoothing). Colour output becomes pf24bit; gray output, and any
// output for the 8-bit pixel format, becomes pf8bit with a palette of at most 236 colours.
void DecodeJpeg(std::span<const std::uint8_t> data, const TJPEGSettings& settings, TBitmap& bitmap,
                const TJpegPassEvent& onPass);

// Encodes a non-empty pf24bit bitmap with the library's defaults, the settings' quality with
// baseline tables, and the settings' grayscale and progressive choices.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, const TJPEGSettings& settings);

// text with each "%d" replaced by the next of values in decimal.
std::string FormatJpegText(const char* text, std::initializer_list<std::int64_t> values);
