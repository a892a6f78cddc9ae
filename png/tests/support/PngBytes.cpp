/*
 * Assembles PNG byte streams for tests. Zlib compresses, Be16 and Be32 give big-endian bytes,
 * operator+ concatenates, and Str turns text into bytes. PngBytes starts from the 8-byte
 * signature. Each chunk method appends length, type, data and a CRC-32, then returns *this so
 * calls chain. Every chunk goes through ChunkDeclared, so a stored length can disagree with the
 * data while the checksum stays correct.
 */
#include "PngBytes.h"

#include <zlib.h>

#include <stdexcept>
#include <utility>

TBytes Zlib(const TBytes& data, int level) {
    // compressBound gives zlib's worst-case size. The buffer is shrunk to the real size
    // afterwards.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    TBytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

TBytes Be16(unsigned v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
TBytes Be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
TBytes operator+(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
TBytes Str(const std::string& s) {
    return TBytes(s.begin(), s.end());
}

PngBytes::PngBytes() : FBytes{137, 80, 78, 71, 13, 10, 26, 10} {}

PngBytes& PngBytes::Ihdr(std::uint32_t w, std::uint32_t h, int depth, int colorType, int interlace,
                         int compression, int filter) {
    TBytes d = Be32(w) + Be32(h);
    // IHDR stores depth, color type, compression, filter, then interlace, which differs from the
    // parameter order, where interlace comes before compression.
    for (int v : {depth, colorType, compression, filter, interlace})
        d.push_back(static_cast<std::uint8_t>(v));
    return Chunk("IHDR", d);
}

PngBytes& PngBytes::ChunkDeclared(const std::string& type, std::uint32_t declaredLength,
                                  const TBytes& data) {
    const TBytes body = Str(type) + data;
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    FBytes = std::move(FBytes) + Be32(declaredLength) + body + Be32(crc);
    return *this;
}

PngBytes& PngBytes::Chunk(const std::string& type, const TBytes& data) {
    return ChunkDeclared(type, static_cast<std::uint32_t>(data.size()), data);
}

PngBytes& PngBytes::BadCrc(const std::string& type, const TBytes& data) {
    Chunk(type, data);
    // Flipping the last byte spoils only the CRC and leaves length and data intact.
    FBytes.back() ^= 0xFF;
    return *this;
}

PngBytes& PngBytes::Idat(const TBytes& rows, int level) {
    return IdatRaw(Zlib(rows, level));
}

PngBytes& PngBytes::IdatRaw(const TBytes& compressed, std::size_t split) {
    if (split == 0) return Chunk("IDAT", compressed);
    // With split 4, 10 bytes become chunks of 4, 4 and 2. Empty data with a non-zero split writes
    // no IDAT at all.
    for (std::size_t i = 0; i < compressed.size(); i += split)
        Chunk("IDAT", TBytes(compressed.begin() + static_cast<std::ptrdiff_t>(i),
                             compressed.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(i + split, compressed.size()))));
    return *this;
}

PngBytes& PngBytes::Plte(const std::vector<std::uint32_t>& rgb) {
    TBytes d;
    for (std::uint32_t c : rgb) {
        // The top byte of each value is ignored. Only 0xRRGGBB is written.
        d.push_back(static_cast<std::uint8_t>(c >> 16));
        d.push_back(static_cast<std::uint8_t>(c >> 8));
        d.push_back(static_cast<std::uint8_t>(c));
    }
    return Chunk("PLTE", d);
}

PngBytes& PngBytes::Iend() {
    return Chunk("IEND", {});
}

PngBytes& PngBytes::Raw(const TBytes& bytes) {
    // Bytes are appended as given, with no length or CRC framing.
    FBytes = FBytes + bytes;
    return *this;
}
