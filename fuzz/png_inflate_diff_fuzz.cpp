// The two inflaters of the PNG reader side by side: every input is decoded once through zlib
// and once through ISA-L, and any difference in what a caller can see (pixels and padding of
// the picture and its alpha bitmap, palette, transparency, metadata, the error text, the
// progress reports, where the stream was left) stops the run with both outcomes printed. The
// last input byte picks the options as in the PNG read target. In a build without ISA-L both
// runs use zlib, and the target checks only that decoding does not crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PngReadOptions.h"
#include "ZlibInflate.h"
#include "ZudPng.h"

namespace {
void Put(std::string& out, const char* label, long long value) {
    out += label;
    out += '=';
    out += std::to_string(value);
    out += '\n';
}

void PutBitmap(std::string& out, const char* label, const TBitmap& bmp) {
    out += label;
    out += ":\n";
    Put(out, " width", bmp.GetWidth());
    Put(out, " height", bmp.GetHeight());
    Put(out, " format", bmp.GetPixelFormat());
    Put(out, " transparent", bmp.GetTransparent());
    if (bmp.GetTransparent()) Put(out, " transparent colour", bmp.GetTransparentColor());
    if (const TLogPalette* pal = bmp.GetPalette()) {
        for (const TPaletteEntry& e : pal->Entries)
            Put(out, " entry", e.peRed | e.peGreen << 8 | e.peBlue << 16 | e.peFlags << 24);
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

std::string Decode(TInflater inflater, const std::uint8_t* data, std::size_t size) {
    SelectInflater(inflater);
    const std::uint8_t options = data[size - 1];
    const auto length = static_cast<std::int64_t>(size - 1);
    TZUDPNG png;
    TBitmap mask;
    ApplyPngReadOptions(png, mask, options);
    std::string out;
    png.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                         const std::string&) { Put(out, "progress", stage * 1000 + percent); };
    std::int64_t endPos = 0;
    try {
        if (options & 1) {
            TBytesStream stream(data, length);
            try {
                png.LoadFromStream(stream);
            } catch (...) {
                endPos = stream.GetPosition();
                throw;
            }
            endPos = stream.GetPosition();
        } else {
            TMemoryStream stream;
            stream.Write(data, length);
            stream.SetPosition(0);
            try {
                png.LoadFromStream(stream);
            } catch (...) {
                endPos = stream.GetPosition();
                throw;
            }
            endPos = stream.GetPosition();
        }
        out += "loaded\n";
    } catch (const Exception& e) {
        out += "error: ";
        out += e.what();
        out += '\n';
    }
    Put(out, "end position", endPos);
    Put(out, "has alpha", png.HasAlpha);
    Put(out, "bit depth", png.BitDepth);
    Put(out, "gray", png.GrayScale);
    Put(out, "background", png.BGColor);
    Put(out, "transparent colour", png.GetTransColor());
    Put(out, "interlace", static_cast<int>(png.InterlaceType));
    Put(out, "gamma x 1e5", static_cast<long long>(png.Gamma * 100000.0 + 0.5));
    Put(out, "unit", static_cast<int>(png.UnitSpecifier));
    Put(out, "x per unit", png.XPixelsPerUnit);
    Put(out, "y per unit", png.YPixelsPerUnit);
    for (std::uint8_t b : png.SignificantBits) Put(out, "significant bits", b);
    out += "comment: " + png.Comment + "\n";
    PutBitmap(out, "picture", png.Bitmap());
    PutBitmap(out, "alpha", (options & 8) ? mask : png.InternalAlphaBitmap());
    return out;
}

void Report(const std::string& zlib, const std::string& isal) {
    std::size_t at = 0;
    while (at < zlib.size() && at < isal.size() && zlib[at] == isal[at]) ++at;
    const std::size_t from = zlib.rfind('\n', at) == std::string::npos ? 0 : zlib.rfind('\n', at);
    std::fprintf(stderr,
                 "inflaters differ after %zu bytes of their outcomes\n--- zlib:\n%.600s\n"
                 "--- isal:\n%.600s\n",
                 at, zlib.c_str() + from, isal.c_str() + from);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (std::size_t{1} << 20)) return 0;
    const TInflater saved = CurrentInflater();
    const std::string zlib = Decode(TInflater::Zlib, data, size);
    const std::string isal = Decode(TInflater::Isal, data, size);
    SelectInflater(saved);
    if (zlib != isal) {
        Report(zlib, isal);
        std::abort();
    }
    return 0;
}
