/*
 * Checks that budget scopes set the current thread's budget, nest, restore on exit and leave other
 * threads at the machine's core count.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ThreadBudget.h"

TEST(ThreadBudget, ScopesNestRestoreAndStayOnTheirThread) {
    ASSERT_GE(MachineCores(), 1);
    EXPECT_EQ(ThreadBudget(), MachineCores());
    {
        const TThreadBudgetScope outer(3);
        EXPECT_EQ(ThreadBudget(), 3);
        int elsewhere = 0;
        std::thread([&] { elsewhere = ThreadBudget(); }).join();
        EXPECT_EQ(elsewhere, MachineCores());
        {
            const TThreadBudgetScope inner(0);
            // A budget of 0 reads as 1.
            EXPECT_EQ(ThreadBudget(), 1);
        }
        EXPECT_EQ(ThreadBudget(), 3);
    }
    EXPECT_EQ(ThreadBudget(), MachineCores());
}
