// How many threads one piece of work may keep busy at once.
//
// One place decides: whoever starts work on a thread (a front end, a batch worker) sets that
// thread's share with a TThreadBudgetScope, and the helpers below it ask ThreadBudget() before
// they start threads of their own. The PNG encoder starts as many deflate workers as the budget
// (at most 8) while the calling thread, which only filters rows and hands on blocks, mostly
// waits for them; the PNG reader inflates a large picture's image data on a second thread when
// the budget is above one, and the thread that maps in a large bitmap's pages starts only when a
// thread is left over (above one, or above two while the reader inflates ahead). Without a scope a
// thread may use every core of the machine, which is what the window wants for its one picture at a
// time. vitrane-batch gives each of its jobs its cores (or -j) divided by the number of jobs, so
// jobs times helpers stays within them.
//
// The budget is per thread (thread_local): a scope on one thread never changes another's.
// Helper threads started under a budget do not ask again; they are the budget's use.
#pragma once

// The machine's cores as the standard library reports them; at least 1.
int MachineCores();

// This thread's budget: the innermost scope's value, else MachineCores(). Always at least 1.
int ThreadBudget();

// Sets this thread's budget for its lifetime and restores the previous one on every way out.
class TThreadBudgetScope {
  public:
    // threads below 1 count as 1.
    explicit TThreadBudgetScope(int threads);
    ~TThreadBudgetScope();
    TThreadBudgetScope(const TThreadBudgetScope&) = delete;
    TThreadBudgetScope& operator=(const TThreadBudgetScope&) = delete;

  private:
    int FPrevious;
};
