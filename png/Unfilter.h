// Reverses the five row filters of the PNG format in place.
//
// row holds the filter-type byte followed by the filtered bytes; prev is the previous row of
// the same pass in the same layout (all zeros for a pass's first row) and at least as long.
// bpp is the number of bytes of one complete pixel, at least 1. Answers 0, or -1 for a filter
// type above 4 (the row is then left as it was).
#pragma once

#include <cstdint>
#include <span>

int UnfilterRow(std::span<std::uint8_t> row, std::span<const std::uint8_t> prev, int bpp);

// The Paeth predictor as the PNG format defines it, ties going to a, then b.
constexpr std::uint8_t PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}
