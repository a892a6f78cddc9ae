// Row unfiltering against a plain reference written from the PNG format's definitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Unfilter.h"

namespace {
int RefPaeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Reference reconstruction: out[i] from raw filtered bytes, previous reconstructed row.
std::vector<std::uint8_t> RefUnfilter(int type, const std::vector<std::uint8_t>& raw,
                                      const std::vector<std::uint8_t>& prev, std::size_t bpp) {
    std::vector<std::uint8_t> out(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const int a = i >= bpp ? out[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        int pred = 0;
        switch (type) {
            case 1:
                pred = a;
                break;
            case 2:
                pred = b;
                break;
            case 3:
                pred = (a + b) / 2;
                break;
            case 4:
                pred = RefPaeth(a, b, c);
                break;
            default:
                break;
        }
        out[i] = static_cast<std::uint8_t>(raw[i] + pred);
    }
    return out;
}

std::vector<std::uint8_t> WithType(int type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> row(data.size() + 1);
    row[0] = static_cast<std::uint8_t>(type);
    for (std::size_t i = 0; i < data.size(); ++i) row[i + 1] = data[i];
    return row;
}
}  // namespace

TEST(Unfilter, EveryTypeAndPixelSizeMatchesReference) {
    std::mt19937 rng(12345);
    for (int bpp : {1, 2, 3, 4, 6, 8}) {
        for (int type = 0; type <= 4; ++type) {
            for (std::size_t len :
                 {std::size_t{0}, std::size_t{1}, std::size_t(bpp - 1), std::size_t(bpp),
                  std::size_t(bpp + 1), std::size_t(7 * bpp + 3), std::size_t{1000}}) {
                std::vector<std::uint8_t> raw(len), prev(len);
                for (auto& v : raw) v = static_cast<std::uint8_t>(rng());
                for (auto& v : prev) v = static_cast<std::uint8_t>(rng());
                auto row = WithType(type, raw);
                const auto prevRow = WithType(0, prev);
                ASSERT_EQ(UnfilterRow(row, prevRow, bpp), 0);
                const auto expected = RefUnfilter(type, raw, prev, static_cast<std::size_t>(bpp));
                ASSERT_EQ(std::vector<std::uint8_t>(row.begin() + 1, row.end()), expected)
                    << "bpp " << bpp << " type " << type << " len " << len;
            }
        }
    }
}

TEST(Unfilter, UnknownTypeFailsAndLeavesRow) {
    for (int type : {5, 6, 255}) {
        std::vector<std::uint8_t> row = {static_cast<std::uint8_t>(type), 1, 2, 3};
        const std::vector<std::uint8_t> prev = {0, 9, 9, 9};
        EXPECT_EQ(UnfilterRow(row, prev, 1), -1);
        EXPECT_EQ(row, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(type), 1, 2, 3}));
    }
}

// Every (a, b, c) byte triple through the Paeth path of UnfilterRow, for the scalar (1 byte a
// pixel) and the vector paths (3, 4 and 8 bytes). For each c and each b, the previous row
// alternates c, b, so the odd pixels see upper = b and upper-left = c, while the target row
// walks a through 0..255 at the even pixels. Channel k of a pixel uses b + k, so one row covers
// as many values of b as the pixel has bytes. The filtered bytes come from the reference
// predictor, so a wrong prediction anywhere changes the reconstructed row.
TEST(Unfilter, PaethOverAllByteTriples) {
    for (int bpp : {1, 3, 4, 8}) {
        const auto B = static_cast<std::size_t>(bpp);
        const std::size_t pixels = 1 + 2 * 256;
        std::vector<std::uint8_t> target(pixels * B), prevPx(pixels * B), row(1 + pixels * B),
            prev(1 + pixels * B);
        long long failures = 0;
        for (int c = 0; c < 256; ++c) {
            for (int b0 = 0; b0 < 256; b0 += bpp) {
                for (std::size_t i = 0; i < pixels; ++i) {
                    for (std::size_t k = 0; k < B; ++k) {
                        const auto b = static_cast<std::uint8_t>(b0 + static_cast<int>(k));
                        prevPx[i * B + k] = i % 2 == 0 ? static_cast<std::uint8_t>(c) : b;
                        target[i * B + k] =
                            static_cast<std::uint8_t>(i % 2 == 0 ? i / 2 : (i * 7 + b + k) & 255);
                    }
                }
                row[0] = 4;
                prev[0] = 0;
                for (std::size_t j = 0; j < pixels * B; ++j) {
                    const int a = j >= B ? target[j - B] : 0;
                    const int cc = j >= B ? prevPx[j - B] : 0;
                    row[1 + j] = static_cast<std::uint8_t>(target[j] - RefPaeth(a, prevPx[j], cc));
                    prev[1 + j] = prevPx[j];
                }
                UnfilterRow(row, prev, bpp);
                for (std::size_t j = 0; j < pixels * B; ++j) failures += row[1 + j] != target[j];
            }
        }
        EXPECT_EQ(failures, 0) << "bpp " << bpp;
    }
}

// Flat stretches, where Sub and Paeth rows repeat the left pixel and are written a block at a
// time. Rows of zero filtered bytes over a flat row above, broken by single bytes that differ
// (in the row, in the row above, or both) at random places, so runs start and end at every
// offset and the blocks next to a break go the slow way; the reference decides every byte.
TEST(Unfilter, FlatRunsBrokenAnywhereMatchReference) {
    std::mt19937 rng(777);
    for (int bpp : {1, 2, 3, 4, 6, 8}) {
        const auto B = static_cast<std::size_t>(bpp);
        for (int type : {1, 4}) {
            for (int round = 0; round < 200; ++round) {
                const std::size_t len = B * (1 + rng() % 60) + rng() % B;
                std::vector<std::uint8_t> raw(len, 0), prev(len);
                std::vector<std::uint8_t> flat(B);
                for (auto& v : flat) v = static_cast<std::uint8_t>(rng());
                for (std::size_t i = 0; i < len; ++i) prev[i] = flat[i % B];
                const int breaks = static_cast<int>(rng() % 4);
                for (int k = 0; k < breaks; ++k) {
                    const std::size_t at = rng() % len;
                    const int where = static_cast<int>(rng() % 3);
                    if (where != 1) raw[at] = static_cast<std::uint8_t>(1 + rng() % 255);
                    if (where != 0) prev[rng() % len] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                }
                if (rng() % 2) raw[0] = static_cast<std::uint8_t>(rng());  // the left pixel
                auto row = WithType(type, raw);
                ASSERT_EQ(UnfilterRow(row, WithType(0, prev), bpp), 0);
                ASSERT_EQ(std::vector<std::uint8_t>(row.begin() + 1, row.end()),
                          RefUnfilter(type, raw, prev, B))
                    << "bpp " << bpp << " type " << type << " round " << round;
            }
        }
    }
}
