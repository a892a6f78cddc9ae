// Division of a box's sum by its count through one multiplication, since a box holds few
// samples and the same few counts recur millions of times. Two tables: one for counts up to 256
// in 32-bit arithmetic, one for the shortest boxes in 16-bit arithmetic, where a vector holds
// twice the lanes.
//
// The tables are plain arrays and the functions have internal linkage, so that the kernel
// translation units, each compiled for its own instruction set, share no code through them.
#pragma once

#include <cstdint>

constexpr int kReciprocalLimit = 256;
constexpr int kReciprocalShift = 24;
constexpr int kShortReciprocalLimit = 11;

struct TReciprocalTables {
    std::uint32_t Wide[kReciprocalLimit + 1];
    std::uint16_t Short[kShortReciprocalLimit + 1];
};

constexpr TReciprocalTables MakeReciprocalTables() {
    TReciprocalTables tables{};
    for (std::uint32_t c = 1; c <= kReciprocalLimit; ++c)
        tables.Wide[c] = ((std::uint32_t{1} << kReciprocalShift) + c - 1) / c;
    for (std::uint32_t c = 1; c <= kShortReciprocalLimit; ++c)
        tables.Short[c] = static_cast<std::uint16_t>(((std::uint32_t{1} << 15) + c - 1) / c);
    return tables;
}

inline constexpr TReciprocalTables kReciprocalTables = MakeReciprocalTables();

// kReciprocal[c] = ceil(2^24 / c). For 1 <= c <= kReciprocalLimit and 0 <= s <= 255 * c,
// (s * kReciprocal[c]) >> 24 equals s / c and the product fits 32 bits: with
// kReciprocal[c] = (2^24 + e) / c and e < c, the error term s * e / 2^24 stays below 1 as long
// as 255 * c * (c - 1) < 2^24. The engine tests check every such pair.
inline constexpr const std::uint32_t (&kReciprocal)[kReciprocalLimit + 1] = kReciprocalTables.Wide;

// kShortReciprocal[c] = ceil(2^15 / c), used as (2 * s * kShortReciprocal[c]) >> 16: the high
// half of a 16 x 16-bit product, one instruction per vector. The same argument as above needs
// 255 * c * (c - 1) < 2^15, true up to c = 11; 2 * s stays within 16 bits.
inline constexpr const std::uint16_t (&kShortReciprocal)[kShortReciprocalLimit + 1] =
    kReciprocalTables.Short;

namespace {

// s / c for 1 <= c <= kReciprocalLimit and s <= 255 * c.
constexpr std::uint32_t DivideByCount(std::uint32_t sum, std::uint32_t count) {
    return (sum * kReciprocal[count]) >> kReciprocalShift;
}

// s / c for 1 <= c <= kShortReciprocalLimit and s <= 255 * c, given kShortReciprocal[c].
constexpr std::uint16_t DivideByShortCount(std::uint16_t sum, std::uint16_t factor) {
    return static_cast<std::uint16_t>(
        (std::uint32_t{static_cast<std::uint16_t>(sum * 2)} * factor) >> 16);
}

}  // namespace
