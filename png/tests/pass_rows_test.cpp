// The pass-and-row walk of the decoder: which rows come in which order, and how each is placed.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "PassRows.h"

namespace {
// y, pass width, first column (placement units and pixels), row bytes, first of its pass.
using TRow = std::tuple<int, int, int, int, std::size_t, bool>;

std::vector<TRow> Walk(TZUDPassRows rows) {
    std::vector<TRow> seen;
    std::int64_t expectNumber = 1;
    while (rows.Next()) {
        EXPECT_EQ(rows.Number(), expectNumber++);
        seen.emplace_back(rows.Y(), rows.Place().PassWidth, rows.Place().PassX,
                          rows.Place().PassXPx, rows.RowBytes(), rows.PassStarts());
    }
    EXPECT_FALSE(rows.Next());
    return seen;
}
}  // namespace

TEST(PassRows, Adam7FiveByThreeSkipsTheEmptyPassAndKeepsFileOrder) {
    // Worked by hand from the pass table: pass 2 starts at row 4, so it holds nothing here.
    TZUDPassRows rows(true, 5, 3, 8, 8, 8);
    EXPECT_EQ(rows.InflatedBytes(), 2 + 2 + 2 + 4 + 3 + 3 + 6);
    const std::vector<TRow> expected = {
        {0, 1, 0, 0, 2, true}, {0, 1, 4, 4, 2, true},  {0, 1, 2, 2, 2, true}, {2, 3, 0, 0, 4, true},
        {0, 2, 1, 1, 3, true}, {2, 2, 1, 1, 3, false}, {1, 5, 0, 0, 6, true},
    };
    EXPECT_EQ(Walk(rows), expected);
}

TEST(PassRows, Adam7TruecolourPlacesInBytes) {
    TZUDPassRows rows(true, 9, 1, 24, 24, 28);
    ASSERT_TRUE(rows.Next());  // pass 0: columns 0 and 8
    EXPECT_EQ(rows.Place().PassDX, 24);
    EXPECT_EQ(rows.Place().PassDXPx, 8);
    ASSERT_TRUE(rows.Next());  // pass 1: column 4
    EXPECT_EQ(rows.Place().PassX, 12);
    EXPECT_EQ(rows.Place().PassXPx, 4);
    EXPECT_EQ(rows.Place().DIBLineSize, 28);
}

TEST(PassRows, PlainImageIsOnePassTopToBottom) {
    TZUDPassRows rows(false, 3, 2, 1, 1, 4);
    EXPECT_EQ(rows.InflatedBytes(), 4);
    const std::vector<TRow> expected = {{0, 3, 0, 0, 2, true}, {1, 3, 0, 0, 2, false}};
    EXPECT_EQ(Walk(rows), expected);
}
