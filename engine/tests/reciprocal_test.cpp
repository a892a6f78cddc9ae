/*
 * Checks the reciprocal division tables against plain division: for each count a table serves,
 * every sum a box of that many samples can have, 0 to 255 times the count, must give the exact
 * quotient.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Reciprocal.h"

namespace {

// Every count each table serves, with every sum a box of that many samples can have.
TEST(Reciprocal, ExactForEverySumAndCountABoxCanHave) {
    for (std::uint64_t count = 1; count <= kReciprocalLimit; ++count) {
        for (std::uint64_t sum = 0; sum <= 255 * count; ++sum) {
            const std::uint64_t product = sum * kReciprocal[count];
            // Besides giving the right quotient, the sum times the table entry must stay within 32
            // bits.
            ASSERT_LE(product, UINT32_MAX) << sum << " / " << count;
            ASSERT_EQ(
                DivideByCount(static_cast<std::uint32_t>(sum), static_cast<std::uint32_t>(count)),
                sum / count)
                << sum << " / " << count;
        }
    }
}

TEST(Reciprocal, ShortTableExactInSixteenBits) {
    for (std::uint32_t count = 1; count <= kShortReciprocalLimit; ++count) {
        for (std::uint32_t sum = 0; sum <= 255 * count; ++sum) {
            // Twice the largest sum must fit in 16 bits as well.
            ASSERT_LE(2 * sum, UINT16_MAX);
            ASSERT_EQ(DivideByShortCount(static_cast<std::uint16_t>(sum), kShortReciprocal[count]),
                      sum / count)
                << sum << " / " << count;
        }
    }
}

}  // namespace
