/*
 * Table-driven test of ComputeTargetSize. Each row gives the size mode, which entry changed,
 * whether the aspect ratio is locked, the new value, the other entry's position and the source
 * size. It then gives the expected target width and height and the other entry's new position,
 * where -1 means the other entry is left alone. A separate test pins ClampPosition to 1..32767.
 */
#include <gtest/gtest.h>

#include "TargetSize.h"

namespace {
struct SizeCase {
    const char* name;
    TSizeMode mode;
    bool heightChanged;
    bool lock;
    // n is the new value of the entry that changed; sw and sh are the source width and height.
    int n, otherPosition, sw, sh;
    // otherAfter is -1 when the lock is off, as no other entry needs to follow.
    int width, height, otherAfter;
};

class TargetSizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TargetSizeTable, GivesTheWorkedOutSize) {
    const SizeCase& c = GetParam();
    const TTargetSize t =
        ComputeTargetSize(c.mode, c.heightChanged, c.lock, c.n, c.otherPosition, c.sw, c.sh);
    EXPECT_EQ(t.Width, c.width);
    EXPECT_EQ(t.Height, c.height);
    EXPECT_EQ(t.OtherPosition, c.otherAfter);
}

// Short names keep the table rows on one line each.
constexpr auto R = TSizeMode::Ratio;
constexpr auto P = TSizeMode::Pixels;

INSTANTIATE_TEST_SUITE_P(
    Examples, TargetSizeTable,
    ::testing::Values(
        SizeCase{"ratio_lock_half", R, true, true, 50, 100, 640, 480, 320, 240, 50},
        SizeCase{"ratio_lock_33", R, true, true, 33, 100, 640, 480, 211, 158, 33},
        SizeCase{"ratio_nolock_height", R, true, false, 50, 100, 640, 480, 640, 240, -1},
        SizeCase{"ratio_nolock_width", R, false, false, 25, 100, 640, 480, 160, 480, -1},
        SizeCase{"ratio_lock_width", R, false, true, 50, 100, 640, 480, 320, 240, 50},
        SizeCase{"ratio_one_percent_to_zero", R, true, true, 1, 100, 50, 50, 0, 0, 1},
        SizeCase{"ratio_before_load", R, true, true, 50, 100, 141, 153, 70, 76, 50},
        SizeCase{"pixels_lock_width", P, false, true, 320, 480, 640, 480, 320, 240, 240},
        SizeCase{"pixels_lock_height", P, true, true, 240, 640, 640, 480, 320, 240, 320},
        SizeCase{"pixels_float_quotient_7", P, true, true, 7, 10, 10, 10, 6, 7, 6},
        SizeCase{"pixels_float_quotient_9", P, true, true, 9, 10, 10, 10, 8, 9, 8},
        SizeCase{"pixels_float_quotient_5", P, true, true, 5, 10, 10, 10, 5, 5, 5},
        SizeCase{"pixels_nolock_height", P, true, false, 100, 640, 640, 480, 640, 100, -1},
        SizeCase{"pixels_nolock_width", P, false, false, 100, 480, 640, 480, 100, 480, -1},
        // A source large enough that the ratio product overflows 32 bits still computes.
        SizeCase{"ratio_large_source", R, true, true, 100, 100, 30000, 30'000'000, 30000,
                 30'000'000, 100}),
    [](const auto& param) { return std::string(param.param.name); });

// Positions are kept within 1..32767, the positive range of a signed 16-bit value.
TEST(TargetSize, PositionsClampToSixteenBits) {
    EXPECT_EQ(ClampPosition(40000), 32767);
    EXPECT_EQ(ClampPosition(0), 1);
    EXPECT_EQ(ClampPosition(-5), 1);
    EXPECT_EQ(ClampPosition(640), 640);
}
}  // namespace
