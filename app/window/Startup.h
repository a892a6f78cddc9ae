// The guard around the window program's start-up and event loop.
#pragma once

#include <functional>

#include <QString>

// Runs run and returns its answer (the event loop's exit code). An exception that escapes it is
// handed to showError with its message and the answer is 1: a launcher or a script that started
// the program learns that it failed, where returning 0 would report success.
int RunGuarded(const std::function<int()>& run,
               const std::function<void(const QString&)>& showError);
