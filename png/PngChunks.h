// What both directions of the PNG codec agree on about a file's framing: the signature, the
// chunk types (each as its four letters read big-endian), the set of chunks a load has met and
// the tag of the private tpNg chunk.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr std::uint32_t ChunkType(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

inline constexpr std::uint32_t kIHDR = ChunkType("IHDR");
inline constexpr std::uint32_t kPLTE = ChunkType("PLTE");
inline constexpr std::uint32_t kIDAT = ChunkType("IDAT");
inline constexpr std::uint32_t kIEND = ChunkType("IEND");
inline constexpr std::uint32_t ktRNS = ChunkType("tRNS");
inline constexpr std::uint32_t kbKGD = ChunkType("bKGD");
inline constexpr std::uint32_t kgAMA = ChunkType("gAMA");
inline constexpr std::uint32_t ksBIT = ChunkType("sBIT");
inline constexpr std::uint32_t kpHYs = ChunkType("pHYs");
inline constexpr std::uint32_t ktEXt = ChunkType("tEXt");
inline constexpr std::uint32_t ktpNg = ChunkType("tpNg");

// The private chunk's tag, the letters "ZUD3".
inline constexpr std::uint32_t kTpNgTag = 0x5A554433;

// Chunks seen so far, as set members (bits 0 to 4).
enum TZUDPNGChunkFlag : std::uint8_t { pcIHDR = 0, pcIDAT = 1, pcIEND = 2, pcPLTE = 3, pcTPNG = 4 };
class TZUDPNGChunk {
  public:
    bool Contains(TZUDPNGChunkFlag flag) const { return (FBits >> flag) & 1u; }
    void Include(TZUDPNGChunkFlag flag) { FBits = static_cast<std::uint8_t>(FBits | (1u << flag)); }
    void Clear() { FBits = 0; }
    std::uint8_t Bits() const { return FBits; }

  private:
    std::uint8_t FBits = 0;
};
