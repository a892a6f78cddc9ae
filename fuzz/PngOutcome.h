// What a caller can see of one PNG load, as text, so that two ways of decoding the same bytes
// can be compared whole: the pixels and padding of the picture and of its alpha bitmap, the
// palette, transparency, metadata, the error text, the progress reports and where the stream
// was left. The input's last byte picks the options (PngReadOptions.h; bit 0: a plain stream
// read through the buffer instead of a memory stream read in place); the bytes before it are
// the file. size must be at least 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "PngReadOptions.h"
#include "ZudPng.h"

inline void PutOutcome(std::string& out, const char* label, long long value) {
    out += label;
    out += '=';
    out += std::to_string(value);
    out += '\n';
}

inline void PutOutcomeBitmap(std::string& out, const char* label, const TBitmap& bmp) {
    out += label;
    out += ":\n";
    PutOutcome(out, " width", bmp.GetWidth());
    PutOutcome(out, " height", bmp.GetHeight());
    PutOutcome(out, " format", bmp.GetPixelFormat());
    PutOutcome(out, " transparent", bmp.GetTransparent());
    if (bmp.GetTransparent()) PutOutcome(out, " transparent colour", bmp.GetTransparentColor());
    if (const TLogPalette* pal = bmp.GetPalette()) {
        for (const TPaletteEntry& e : pal->Entries)
            PutOutcome(out, " entry", e.peRed | e.peGreen << 8 | e.peBlue << 16 | e.peFlags << 24);
    }
    if (bmp.GetEmpty()) return;
    for (int y = 0; y < bmp.GetHeight(); ++y) {
        const std::uint8_t* row = bmp.ScanLine(y);
        out += " row ";
        out += std::to_string(y);
        out += ':';
        static const char kHex[] = "0123456789abcdef";
        for (int i = 0; i < bmp.RowSize(); ++i) {
            out += kHex[row[i] >> 4];
            out += kHex[row[i] & 15];
        }
        out += '\n';
    }
}

inline std::string DescribePngLoad(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t options = data[size - 1];
    const auto length = static_cast<std::int64_t>(size - 1);
    TZUDPNG png;
    TBitmap mask;
    ApplyPngReadOptions(png, mask, options);
    std::string out;
    png.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                         const std::string&) {
        PutOutcome(out, "progress", stage * 1000 + percent);
    };
    std::int64_t endPos = 0;
    // Where the stream was left counts on every way out.
    const auto load = [&](TStream& stream) {
        try {
            png.LoadFromStream(stream);
        } catch (...) {
            endPos = stream.GetPosition();
            throw;
        }
        endPos = stream.GetPosition();
    };
    try {
        if (options & 1) {
            TBytesStream stream(data, length);
            load(stream);
        } else {
            TMemoryStream stream;
            stream.Write(data, length);
            stream.SetPosition(0);
            load(stream);
        }
        out += "loaded\n";
    } catch (const Exception& e) {
        out += "error: ";
        out += e.what();
        out += '\n';
    }
    PutOutcome(out, "end position", endPos);
    PutOutcome(out, "has alpha", png.HasAlpha);
    PutOutcome(out, "bit depth", png.BitDepth);
    PutOutcome(out, "gray", png.GrayScale);
    PutOutcome(out, "background", png.BGColor);
    PutOutcome(out, "transparent colour", png.GetTransColor());
    PutOutcome(out, "interlace", static_cast<int>(png.InterlaceType));
    PutOutcome(out, "gamma x 1e5", static_cast<long long>(png.Gamma * 100000.0 + 0.5));
    PutOutcome(out, "unit", static_cast<int>(png.UnitSpecifier));
    PutOutcome(out, "x per unit", png.XPixelsPerUnit);
    PutOutcome(out, "y per unit", png.YPixelsPerUnit);
    for (std::uint8_t b : png.SignificantBits) PutOutcome(out, "significant bits", b);
    out += "comment: " + png.Comment + "\n";
    PutOutcomeBitmap(out, "picture", png.Bitmap());
    PutOutcomeBitmap(out, "alpha", (options & 8) ? mask : png.InternalAlphaBitmap());
    return out;
}
