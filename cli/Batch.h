// vitrane-batch: the window's pipeline (load by extension, 24 bits, target size, keyed
// reduction, save by extension) run headless over files, in parallel.
//
//   vitrane-batch [OPTIONS] INPUT OUTPUT
//   vitrane-batch [OPTIONS] INPUT... --out-dir DIR [--format png|bmp|jpg]
//   vitrane-batch [OPTIONS] --files-from LIST [-0] --out-dir DIR
//
// Each failure prints one line "FILE: message" (control characters escaped) and the run goes
// on; the exit status is 0 only when every file succeeded, 1 when any failed or the run could
// not start (an out-dir that cannot be made, a list that cannot be read), 2 for a usage error,
// found before any work. Outputs are replaced atomically and are the same bytes whatever -j:
// SIGINT, SIGTERM and SIGHUP leave no temporary, a closed stderr does not stop the run, and the
// run is synced to disk once at its end.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "TargetSize.h"
#include "Types.h"

// A usage error: exit status 2, before any work.
class EUsage : public Exception {
    using Exception::Exception;
};
// A file the pipeline cannot turn into an output (the message names no file; the caller does).
class EBatchFile : public Exception {
    using Exception::Exception;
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
    bool SkipExisting = false;  // leave outputs that exist alone: they are always complete
    bool Alpha = false;         // PNG outputs with transparency where only the key fell
    bool Help = false;
    bool Version = false;
    std::vector<std::string> Inputs;
    std::string Output;  // the two-argument form
    std::string OutDir;
    std::string Format;     // "png", "bmp", "jpg" or empty
    std::string FilesFrom;  // a list of input names; "-" is standard input
    bool NullSeparated = false;
};

struct TBatchJob {
    std::string Input;
    std::string Output;
};

// Raises EUsage with a one-line reason.
TBatchOptions ParseArguments(const std::vector<std::string>& args);
// The names in a list: separated by newlines, or by NULs when nul is set; empty names are
// skipped.
std::vector<std::string> SplitFileList(const std::string& text, bool nul);
// The input/output pairs; raises EUsage when an extension is not one of ours, two inputs would
// write the same output, (with --out-dir) an output would replace one of the inputs, or
// (with --alpha) an output is not a PNG.
std::vector<TBatchJob> PlanJobs(const TBatchOptions& options);
// The target size for a source of sw x sh; raises EBatchFile when the size is empty or too
// large.
TTargetSize BatchTarget(const TBatchOptions& options, int sw, int sh);
// Parses "RRGGBB" or "#RRGGBB" (hex red, green, blue).
TColor ParseColour(const std::string& text);

// One file through the shared pipeline. rowDone is called once per reduced row with the row
// count of the whole run (source height + target height) as the second argument.
void ProcessFile(const TBatchJob& job, const TBatchOptions& options,
                 const std::function<void(int done, int total)>& rowDone);

std::string UsageText();
// line with control characters written as \n, \t, \r or \xNN, so it prints as one line.
std::string EscapeControls(const std::string& line);
int RunBatch(const std::vector<std::string>& args);
