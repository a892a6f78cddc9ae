// Runs a function when the scope ends, on every way out, exceptions included.
#pragma once

#include <utility>

template <class F>
class TScopeExit {
  public:
    explicit TScopeExit(F f) : FFunc(std::move(f)) {}
    ~TScopeExit() { FFunc(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

  private:
    F FFunc;
};
