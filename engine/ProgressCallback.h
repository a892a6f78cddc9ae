// The reduction's only link to the outside world while it runs: one report before each row of
// each pass. The window passes its ShowProgress with itself as Context; it sets the caption and
// lets the event loop run, so anything the window allows meanwhile happens inside a report.
#pragma once

#include <functional>
#include <string>

// A function and the context it is called with. An empty Function means nobody listens and no
// report is made (the batch tool). The engine ignores the returned int. The text is lent for
// the call only: the engine rewrites one buffer for every report, so that once a run has
// started it takes no more memory. A report may throw; the exception leaves the reduction with
// the result rows untouched.
struct ProgressCallback {
    std::function<int(void* context, const std::string& text)> Function;
    void* Context = nullptr;
};
