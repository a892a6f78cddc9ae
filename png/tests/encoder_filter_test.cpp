// Scanline filters and the adaptive choice, checked against the reverse filters written here
// from the PNG standard (section 9.2), and against hand-worked scores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "Filter.h"

namespace {
using TBytes = std::vector<std::uint8_t>;

// Reverses a filtered row (type byte first) against the previous raw row.
TBytes Unfilter(const TBytes& filtered, const TBytes& prev, int bpp) {
    const std::size_t n = filtered.size() - 1;
    TBytes raw(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int a =
            i >= static_cast<std::size_t>(bpp) ? raw[i - static_cast<std::size_t>(bpp)] : 0;
        const int b = prev[i];
        const int c =
            i >= static_cast<std::size_t>(bpp) ? prev[i - static_cast<std::size_t>(bpp)] : 0;
        int predictor = 0;
        switch (filtered[0]) {
            case 1:
                predictor = a;
                break;
            case 2:
                predictor = b;
                break;
            case 3:
                predictor = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            default:
                break;
        }
        raw[i] = static_cast<std::uint8_t>(filtered[i + 1] + predictor);
    }
    return raw;
}

TBytes Random(std::mt19937& rng, std::size_t n) {
    TBytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// A record with its own row buffers, for FilterLine.
struct TRowRecord {
    TBytes Cur, Prev, Out, Candidate;
    std::vector<std::uint32_t> Histogram = std::vector<std::uint32_t>(256);
    TZUDPNGInfo Info;
    TRowRecord(const TBytes& cur, const TBytes& prev, int pixelBits, int sourceBits,
               TZUDPNGFilterType type)
        : Cur(cur), Prev(prev), Out(cur.size() + 1), Candidate(cur.size() + 1) {
        Info.CurRow = Cur.data();
        Info.PrevRow = Prev.data();
        Info.OutputRow = Out.data();
        Info.CandidateRow = Candidate.data();
        Info.Histogram = Histogram.data();
        Info.RowBytes = static_cast<int>(cur.size()) + 1;
        Info.PixelBits = pixelBits;
        Info.SourceBitCount = sourceBits;
        Info.FilterType = static_cast<std::uint8_t>(type);
    }
    TBytes Filtered() const { return TBytes(Info.OutputRow, Info.OutputRow + Info.RowBytes); }
};
}  // namespace

TEST(EncoderFilter, EveryFilterReversesForEveryPixelSize) {
    std::mt19937 rng(1234);
    for (const int bpp : {1, 2, 3, 4, 6, 8})
        for (const std::size_t n :
             {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{64}})
            for (int type = 0; type <= 4; ++type)
                for (int trial = 0; trial < 20; ++trial) {
                    const TBytes cur = Random(rng, n), prev = Random(rng, n);
                    TBytes out(n + 1);
                    FilterRow(static_cast<TZUDRowFilter>(type), cur, prev, bpp, out);
                    ASSERT_EQ(out[0], type);
                    ASSERT_EQ(Unfilter(out, prev, bpp), cur)
                        << "type " << type << " bpp " << bpp << " n " << n;
                }
}

TEST(EncoderFilter, ExtremeBytesWrapModulo256) {
    // Averages and Paeth distances of 0 and 255 are where sign and overflow slips show.
    for (const int type : {1, 2, 3, 4}) {
        for (const std::uint8_t x : {std::uint8_t{0}, std::uint8_t{255}})
            for (const std::uint8_t y : {std::uint8_t{0}, std::uint8_t{255}}) {
                const TBytes cur = {x, y, x, y, 255, 0, 0, 255},
                             prev = {y, x, 255, 255, 0, 0, y, x};
                TBytes out(cur.size() + 1);
                FilterRow(static_cast<TZUDRowFilter>(type), cur, prev, 1, out);
                ASSERT_EQ(Unfilter(out, prev, 1), cur) << type;
            }
    }
}

TEST(EncoderFilter, HandWorkedRows) {
    const TBytes cur = {10, 20, 30, 40, 50, 60}, prev = {5, 5, 5, 100, 100, 100};
    struct TCase {
        TZUDRowFilter Type;
        TBytes Expected;
    };
    const TCase cases[] = {
        {rfNone, {0, 10, 20, 30, 40, 50, 60}},
        {rfSub, {1, 10, 20, 30, 30, 30, 30}},  // the first pixel (3 bytes) is raw
        {rfUp, {2, 5, 15, 25, 196, 206, 216}},
        // Average: 10 - 2, 20 - 2, 30 - 2, then 40 - (10 + 100) / 2 ...
        {rfAverage, {3, 8, 18, 28, 241, 246, 251}},
        // Paeth: left of the row is 0, so the first pixel predicts from above; then
        // a=10 b=100 c=5: p=105, pa=95 pb=5 pc=100 -> b=100 -> 40 - 100 = 196.
        {rfPaeth, {4, 5, 15, 25, 196, 206, 216}},
    };
    for (const auto& c : cases) {
        TBytes out(7);
        FilterRow(c.Type, cur, prev, 3, out);
        EXPECT_EQ(out, c.Expected) << int{c.Type};
    }
}

TEST(EncoderFilter, RowScore) {
    std::vector<std::uint32_t> h(256, 99);
    const std::span<std::uint32_t, 256> histogram(h.data(), 256);
    // 20 bytes, values 0..9 twice each: distinct 10, three largest counts 2.
    TBytes tenTwice;
    for (int i = 0; i < 20; ++i) tenTwice.push_back(static_cast<std::uint8_t>(i % 10));
    EXPECT_EQ(RowScore(tenTwice, 24, histogram), 1633);  // 20/1.5/10*1000 + 6/20*1000
    EXPECT_EQ(RowScore(tenTwice, 8, histogram), 1633);
    EXPECT_EQ(RowScore(tenTwice, 4, histogram), 2200);  // 20/1.5/10*1500 + 4/20*1000
    // The three largest counts are found in any value order: 8 singles, then 5, 3 and 4.
    TBytes mixed = {0, 1, 2, 3, 4, 5, 6, 7};
    mixed.insert(mixed.end(), 5, 50);
    mixed.insert(mixed.end(), 3, 100);
    mixed.insert(mixed.end(), 4, 200);
    EXPECT_EQ(RowScore(mixed, 8, histogram), 1812);  // 20/1.5/11*1000 + 12/20*1000
    EXPECT_EQ(RowScore(mixed, 1, histogram), 2268);  // 20/1.5/11*1500 + 9/20*1000
    // Flat rows: at most 8 distinct values, or one value in 90 % of the bytes.
    EXPECT_EQ(RowScore(TBytes{0, 1, 2, 3, 4, 5, 6, 7, 7, 7}, 8, histogram), -1);
    // 90 zeros and 10 other values: 11 distinct, but one value makes 90 %.
    TBytes mostlyZero(100, 0);
    for (int i = 0; i < 10; ++i)
        mostlyZero[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(RowScore(mostlyZero, 8, histogram), -1);
    // 89 zeros: just below.
    TBytes almost(100, 0);
    for (int i = 0; i < 11; ++i)
        almost[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    EXPECT_GT(RowScore(almost, 8, histogram), 0);
}

struct TChoiceCase {
    const char* Name;
    TBytes Cur, Prev;
    int PixelBits, SourceBits;
    int ExpectedType;
};

class EncoderAdaptiveChoice : public ::testing::TestWithParam<TChoiceCase> {};

TEST_P(EncoderAdaptiveChoice, PicksThisFilter) {
    const auto& p = GetParam();
    TRowRecord r(p.Cur, p.Prev, p.PixelBits, p.SourceBits, TZUDPNGFilterType::gpfJust);
    FilterLine(r.Info);
    const TBytes out = r.Filtered();
    EXPECT_EQ(out[0], p.ExpectedType);
    EXPECT_EQ(Unfilter(out, p.Prev, std::max(1, p.PixelBits / 8)), p.Cur);
}

namespace {
TBytes Ramp(int n, int step) {
    TBytes r;
    for (int i = 0; i < n; ++i) r.push_back(static_cast<std::uint8_t>(i * step));
    return r;
}
TBytes Noise(std::size_t n) {
    std::mt19937 rng(99);
    return Random(rng, n);
}
// None scores 1029; Sub and Paeth 1501, Up 897, Average 1029 (worked with the score formula).
const TBytes kNoisyRamp = {0, 3, 11, 9, 12, 15, 20, 22, 29, 28, 35, 34};
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    EncoderFilter, EncoderAdaptiveChoice,
    ::testing::Values(
        // At most 8 distinct bytes with the type byte: None at once.
        TChoiceCase{"FewValuesStayNone", {1, 2, 3, 1, 2, 3, 4, 5, 6, 7}, TBytes(10, 9), 24, 24, 0},
        // A ramp: Sub leaves one repeated value, a flat candidate taken at once.
        TChoiceCase{"RampTakesSub", Ramp(60, 1), TBytes(60, 0), 24, 24, 1},
        // A noisy row equal to the one above: Up is flat and taken before Paeth (flat too).
        TChoiceCase{"RepeatTakesUp", Noise(60), Noise(60), 24, 24, 2},
        // 4-bit pictures are never filtered.
        TChoiceCase{"FourBitStaysNone", Ramp(60, 1), TBytes(60, 0), 4, 4, 0},
        // Sub beats None for truecolour; the tie with Paeth keeps the earlier Sub.
        TChoiceCase{"BetterScoreWinsTiesKeepEarlier", kNoisyRamp, TBytes(12, 0), 8, 24, 1},
        // Palette and gray rows count None twice: 2058 beats 1501.
        TChoiceCase{"EightBitSourceFavoursNone", kNoisyRamp, TBytes(12, 0), 8, 8, 0},
        TChoiceCase{"OneBitSourceFavoursNone", kNoisyRamp, TBytes(12, 0), 1, 1, 0}),
    [](const auto& tp) { return std::string(tp.param.Name); });

TEST(EncoderFilter, FixedTypesAndUnknownOrdinals) {
    std::mt19937 rng(7);
    const TBytes cur = Random(rng, 30), prev = Random(rng, 30);
    const std::pair<int, int> cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 0}, {200, 0}};
    for (const auto& [ordinal, type] : cases) {
        TRowRecord r(cur, prev, 24, 24, static_cast<TZUDPNGFilterType>(ordinal));
        FilterLine(r.Info);
        const TBytes out = r.Filtered();
        EXPECT_EQ(out[0], type) << ordinal;
        EXPECT_EQ(Unfilter(out, prev, 3), cur) << ordinal;
    }
}
