// Rasters and colours as the reduction engine sees them.
//
// A raster is 24-bit: every pixel is 3 bytes in the order blue, green, red, and a row W pixels
// wide is 3*W consecutive bytes. Rows are reached only through a row table; they need not be
// adjacent, and a row's storage may be longer than 3*W bytes (bitmap rows are padded to 4
// bytes), in which case the engine neither reads nor writes the extra bytes.
//
// A colour value (TColor) holds red in bits 0-7, green in 8-15 and blue in 16-23, the opposite
// order to a pixel's bytes. Bits 24-31 are ignored by everything here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using TColor = std::int32_t;

// Entry i is the address of the first byte of row i, row 0 at the top; the number of entries is
// the raster's height. The width travels beside the table. The table owns none of its rows.
using TRowTable = std::vector<unsigned char*>;

constexpr int kBytesPerPixel = 3;

// The three bytes of a colour value, named by colour rather than by position.
struct TColorBytes {
    unsigned char Blue = 0;
    unsigned char Green = 0;
    unsigned char Red = 0;
    friend constexpr bool operator==(const TColorBytes&, const TColorBytes&) = default;
};

constexpr TColorBytes SplitColor(TColor color) {
    const auto value = static_cast<std::uint32_t>(color);
    return {static_cast<unsigned char>((value >> 16) & 0xFFu),
            static_cast<unsigned char>((value >> 8) & 0xFFu),
            static_cast<unsigned char>(value & 0xFFu)};
}

// The key test: all three bytes equal, no tolerance.
constexpr bool PixelMatches(std::span<const unsigned char, kBytesPerPixel> pixel, TColorBytes key) {
    return pixel[0] == key.Blue && pixel[1] == key.Green && pixel[2] == key.Red;
}

constexpr void WritePixel(std::span<unsigned char, kBytesPerPixel> pixel, TColorBytes color) {
    pixel[0] = color.Blue;
    pixel[1] = color.Green;
    pixel[2] = color.Red;
}

// Pixel x of a row, as the span the two functions above take.
inline std::span<unsigned char, kBytesPerPixel> PixelAt(unsigned char* row, int x) {
    return std::span<unsigned char, kBytesPerPixel>(
        row + static_cast<std::size_t>(x) * kBytesPerPixel, kBytesPerPixel);
}
inline std::span<const unsigned char, kBytesPerPixel> PixelAt(const unsigned char* row, int x) {
    return std::span<const unsigned char, kBytesPerPixel>(
        row + static_cast<std::size_t>(x) * kBytesPerPixel, kBytesPerPixel);
}
