// What both directions of the PNG codec agree on about a file's framing: the signature and the
// chunk types, each as its four letters read big-endian.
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
