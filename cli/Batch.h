// vitrane-batch: the window's pipeline (load by extension, 24 bits, target size, keyed
// reduction, save by extension) run headless over files, in parallel.
//
//   vitrane-batch [OPTIONS] INPUT OUTPUT
//   vitrane-batch [OPTIONS] INPUT... --out-dir DIR [--format png|bmp|jpg]
//
// Each failure prints "FILE: message" and the run goes on; the exit status is 0 only when every
// file succeeded (2 for a usage error, before any work). Outputs are replaced atomically.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TargetSize.h"
#include "Types.h"

class EUsage : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TBatchOptions {
    TColor Transparent = RGB(0, 255, 0);
    TColor Background = RGB(0, 255, 0);
    int Percent = 100;
    bool PercentGiven = false;
    int Width = 0;  // 0: not given
    int Height = 0;
    int Jobs = 0;  // 0: one per core
    bool Quiet = false;
    bool Help = false;
    bool Version = false;
    std::vector<std::string> Inputs;
    std::string Output;  // the two-argument form
    std::string OutDir;
    std::string Format;  // "png", "bmp", "jpg" or empty
};

struct TBatchJob {
    std::string Input;
    std::string Output;
};

// Raises EUsage with a one-line reason.
TBatchOptions ParseArguments(const std::vector<std::string>& args);
// The input/output pairs; raises EUsage when an extension is not one of ours or two inputs
// would write the same output.
std::vector<TBatchJob> PlanJobs(const TBatchOptions& options);
// The target size for a source of sw x sh; raises EUsage-free std::invalid_argument when the
// size is empty or too large.
TTargetSize BatchTarget(const TBatchOptions& options, int sw, int sh);
// Parses "RRGGBB" or "#RRGGBB" (hex red, green, blue).
TColor ParseColour(const std::string& text);

// One file through the shared pipeline. rowDone is called once per reduced row with the row
// count of the whole run (source height + target height) as the second argument.
void ProcessFile(const TBatchJob& job, const TBatchOptions& options,
                 const std::function<void(int done, int total)>& rowDone);

std::string UsageText();
int RunBatch(const std::vector<std::string>& args);
