/*
 * Keeps each thread's budget in a thread_local; every TThreadBudgetScope saves the current value,
 * sets its own and restores the saved one on destruction, so nested scopes unwind innermost first.
 */
#include "ThreadBudget.h"

#include <algorithm>
#include <thread>

namespace {
// 0: no scope on this thread.
thread_local int budget = 0;
}  // namespace

int MachineCores() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int ThreadBudget() {
    return budget > 0 ? budget : MachineCores();
}

TThreadBudgetScope::TThreadBudgetScope(int threads) : FPrevious(budget) {
    budget = std::max(threads, 1);
}

TThreadBudgetScope::~TThreadBudgetScope() {
    budget = FPrevious;
}
