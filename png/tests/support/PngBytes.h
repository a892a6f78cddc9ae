// Builds PNG files byte by byte for the codec tests, with real chunk checksums, so each case
// shows only what matters: PngBytes().Ihdr(2, 1, 8, 2).Idat(rows).Iend().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

// zlib stream of data (level 0 to 9, or -1 for zlib's default).
TBytes Zlib(const TBytes& data, int level = 6);
// Big-endian 16- and 32-bit values.
TBytes Be16(unsigned v);
TBytes Be32(std::uint32_t v);
TBytes operator+(TBytes a, const TBytes& b);
TBytes Str(const std::string& s);

class PngBytes {
  public:
    PngBytes();  // starts with the signature
    PngBytes& Ihdr(std::uint32_t w, std::uint32_t h, int depth, int colorType, int interlace = 0,
                   int compression = 0, int filter = 0);
    // A chunk with the true length, or with a declared length that differs from the data's.
    PngBytes& Chunk(const std::string& type, const TBytes& data);
    PngBytes& ChunkDeclared(const std::string& type, std::uint32_t declaredLength,
                            const TBytes& data);
    PngBytes& BadCrc(const std::string& type, const TBytes& data);
    // Compresses raw filtered rows into one IDAT chunk.
    PngBytes& Idat(const TBytes& rows, int level = 6);
    // Compressed data as given, split into chunks of at most `split` bytes (0: one chunk).
    PngBytes& IdatRaw(const TBytes& compressed, std::size_t split = 0);
    PngBytes& Plte(const std::vector<std::uint32_t>& rgb);
    PngBytes& Iend();
    PngBytes& Raw(const TBytes& bytes);
    const TBytes& Bytes() const { return FBytes; }
    operator const TBytes&() const { return FBytes; }

  private:
    TBytes FBytes;
};
