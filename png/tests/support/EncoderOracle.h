// Outside views of an encoded PNG for the encoder tests: the chunk list, the inflated image
// data, libpng's decoding and pngcheck's verdict. None of it uses the codec under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Streams.h"

namespace oracle {

struct TChunk {
    std::string Type;
    std::vector<std::uint8_t> Data;
    bool CrcOk = false;
};

std::vector<std::uint8_t> BytesOf(TMemoryStream& stream);
// The chunks after the signature; stops at the end of the bytes or at a truncated chunk.
// Fails the current test (ADD_FAILURE) when the signature is wrong.
std::vector<TChunk> SplitChunks(const std::vector<std::uint8_t>& file);
std::vector<std::string> ChunkTypes(const std::vector<TChunk>& chunks);
const TChunk* FindChunk(const std::vector<TChunk>& chunks, const std::string& type);
// A whole zlib stream inflated; zlib checks its header and Adler-32. Fails the current test when
// the stream does not end, or when bytes follow its end.
std::vector<std::uint8_t> InflateStream(const std::vector<std::uint8_t>& z);
// Every IDAT's data joined and inflated with zlib: the filtered rows.
std::vector<std::uint8_t> InflateImageData(const std::vector<TChunk>& chunks);

struct TDecoded {
    bool Ok = false;
    std::string Message;  // libpng's error or warning, if any
    int Width = 0, Height = 0;
    int BitDepth = 0, ColorType = 0, Interlace = 0;
    std::vector<std::uint8_t> Rgba;  // 8-bit RGBA, rows top first, no padding
};
// libpng's reading of a file, expanded to 8-bit RGBA (palette, gray, tRNS all applied).
TDecoded DecodeWithLibpng(const std::vector<std::uint8_t>& file);

// The expected RGBA of a bitmap: its pixel colours (platform's GetPixel) and alpha from a mask
// (255 - mask byte) or 255.
std::vector<std::uint8_t> ExpectedRgba(const TBitmap& bitmap, const TBitmap* mask);

struct TPngCheck {
    bool Available = false;
    bool Ok = false;
    std::string Output;
};
// Runs /usr/bin/pngcheck (or pngcheck on the PATH) on the bytes through a temporary file.
TPngCheck RunPngCheck(const std::vector<std::uint8_t>& file);

}  // namespace oracle
