// Division of a box's sum by its count through one multiplication, since a box holds few
// samples and the same few counts recur millions of times. Two tables: one for counts up to 256
// in 32-bit arithmetic, one for the shortest boxes in 16-bit arithmetic, where a vector holds
// twice the lanes.
#pragma once

#include <array>
#include <cstdint>

constexpr int kReciprocalLimit = 256;
constexpr int kReciprocalShift = 24;

// kReciprocal[c] = ceil(2^24 / c). For 1 <= c <= kReciprocalLimit and 0 <= s <= 255 * c,
// (s * kReciprocal[c]) >> 24 equals s / c and the product fits 32 bits: with
// kReciprocal[c] = (2^24 + e) / c and e < c, the error term s * e / 2^24 stays below 1 as long
// as 255 * c * (c - 1) < 2^24. The engine tests check every such pair.
inline constexpr std::array<std::uint32_t, kReciprocalLimit + 1> kReciprocal = [] {
    std::array<std::uint32_t, kReciprocalLimit + 1> table{};
    for (std::uint32_t c = 1; c <= kReciprocalLimit; ++c)
        table[c] = ((std::uint32_t{1} << kReciprocalShift) + c - 1) / c;
    return table;
}();

// s / c for 1 <= c <= kReciprocalLimit and s <= 255 * c.
constexpr std::uint32_t DivideByCount(std::uint32_t sum, std::uint32_t count) {
    return (sum * kReciprocal[count]) >> kReciprocalShift;
}

constexpr int kShortReciprocalLimit = 11;

// kShortReciprocal[c] = ceil(2^15 / c), used as (2 * s * kShortReciprocal[c]) >> 16: the high
// half of a 16 x 16-bit product, one instruction per vector. The same argument as above needs
// 255 * c * (c - 1) < 2^15, true up to c = 11; 2 * s stays within 16 bits.
inline constexpr std::array<std::uint16_t, kShortReciprocalLimit + 1> kShortReciprocal = [] {
    std::array<std::uint16_t, kShortReciprocalLimit + 1> table{};
    for (std::uint32_t c = 1; c <= kShortReciprocalLimit; ++c)
        table[c] = static_cast<std::uint16_t>(((std::uint32_t{1} << 15) + c - 1) / c);
    return table;
}();

// s / c for 1 <= c <= kShortReciprocalLimit and s <= 255 * c, given kShortReciprocal[c].
constexpr std::uint16_t DivideByShortCount(std::uint16_t sum, std::uint16_t factor) {
    return static_cast<std::uint16_t>(
        (std::uint32_t{static_cast<std::uint16_t>(sum * 2)} * factor) >> 16);
}
