/*
 * Passes run's exit code through; only std::exception is caught, so other thrown types still
 * escape.
 */
#include "Startup.h"

#include <exception>

int RunGuarded(const std::function<int()>& run,
               const std::function<void(const QString&)>& showError) {
    try {
        return run();
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    }
    return 1;
}
