#include "Batch.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Bitmap.h"
#include "Exceptions.h"
#include "Reduce.h"
#include "Streams.h"
#include "Workflow.h"

namespace {
namespace fs = std::filesystem;

int ParseCount(const std::string& option, const std::string& value) {
    std::size_t used = 0;
    long long n = 0;
    try {
        n = std::stoll(value, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != value.size() || value.empty() || n < 1 || n > 1'000'000'000)
        throw EUsage(option + " needs a whole number of at least 1, not \"" + value + "\"");
    return static_cast<int>(n);
}

bool KnownExtension(const std::string& ext) {
    const std::string upper = UpperCase(ext);
    return upper == ".BMP" || upper == ".PNG" || upper == ".JPG";
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void OnSignal(int sig) {
    RemovePendingTempFiles();
    ::_exit(128 + sig);
}

// The terminal progress line: files finished, and the rows of the files in work.
class TProgressLine {
  public:
    TProgressLine(bool enabled, int files) : FEnabled(enabled), FFiles(files) {
        if (FEnabled) FThread = std::thread([this] { Loop(); });
    }
    ~TProgressLine() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
        if (FEnabled) std::fprintf(stderr, "\r\x1b[K");
    }
    void Rows(const std::string& name, int done, int total) {
        std::lock_guard lock(FMutex);
        FActive[name] = {done, total};
    }
    void FileDone(const std::string& name) {
        std::lock_guard lock(FMutex);
        FActive.erase(name);
        ++FDone;
    }
    // Prints a line for an error without tearing the progress line.
    void Error(const std::string& line) {
        std::lock_guard lock(FMutex);
        std::fprintf(stderr, "%s%s\n", FEnabled ? "\r\x1b[K" : "", line.c_str());
    }

  private:
    void Loop() {
        std::unique_lock lock(FMutex);
        while (!FStop) {
            Draw();
            FWake.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    void Draw() {
        long long rows = 0, total = 0;
        std::string current;
        for (const auto& [name, r] : FActive) {
            rows += r.first;
            total += r.second;
            if (current.empty()) current = fs::path(name).filename().string();
        }
        const double fraction =
            (FDone + (total ? static_cast<double>(rows) / static_cast<double>(total) : 0.0) *
                         static_cast<double>(FActive.size())) /
            std::max(1, FFiles);
        const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 30);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(30, '-');
        std::fprintf(stderr, "\r\x1b[K[%s] %d/%d files", bar.c_str(), FDone, FFiles);
        if (!current.empty())
            std::fprintf(stderr, "  %s %lld/%lld rows", current.c_str(), rows, total);
        std::fflush(stderr);
    }

    bool FEnabled;
    int FFiles;
    int FDone = 0;
    bool FStop = false;
    std::map<std::string, std::pair<int, int>> FActive;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::thread FThread;
};
}  // namespace

TColor ParseColour(const std::string& text) {
    std::string hex = text;
    if (!hex.empty() && hex.front() == '#') hex.erase(0, 1);
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        }))
        throw EUsage("a colour is six hex digits RRGGBB, not \"" + text + "\"");
    const unsigned long v = std::stoul(hex, nullptr, 16);
    return RGB(static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
               static_cast<int>(v & 0xFF));
}

TBatchOptions ParseArguments(const std::vector<std::string>& args) {
    TBatchOptions o;
    std::vector<std::string> positional;
    bool pixelsGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            inlineValue = true;
        }
        auto next = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= args.size()) throw EUsage(arg + " needs a value");
            return args[++i];
        };
        if (arg == "-h" || arg == "--help") {
            o.Help = true;
        } else if (arg == "--version") {
            o.Version = true;
        } else if (arg == "-q" || arg == "--quiet") {
            o.Quiet = true;
        } else if (arg == "-t" || arg == "--transparent") {
            o.Transparent = ParseColour(next());
        } else if (arg == "-b" || arg == "--background") {
            o.Background = ParseColour(next());
        } else if (arg == "-p" || arg == "--percent") {
            o.Percent = ParseCount(arg, next());
            o.PercentGiven = true;
        } else if (arg == "--width") {
            o.Width = ParseCount(arg, next());
            pixelsGiven = true;
        } else if (arg == "--height") {
            o.Height = ParseCount(arg, next());
            pixelsGiven = true;
        } else if (arg == "-j" || arg == "--jobs") {
            o.Jobs = ParseCount(arg, next());
        } else if (arg == "--out-dir") {
            o.OutDir = next();
            if (o.OutDir.empty()) throw EUsage("--out-dir needs a folder");
        } else if (arg == "--format") {
            o.Format = Lower(next());
            if (o.Format != "png" && o.Format != "bmp" && o.Format != "jpg")
                throw EUsage("--format is png, bmp or jpg, not \"" + o.Format + "\"");
        } else if (arg == "--") {
            positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw EUsage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (o.Help || o.Version) return o;
    if (o.PercentGiven && pixelsGiven)
        throw EUsage("--percent cannot be combined with --width or --height");
    if (!o.Format.empty() && o.OutDir.empty()) throw EUsage("--format goes with --out-dir");
    if (o.OutDir.empty()) {
        if (positional.size() != 2)
            throw EUsage("give INPUT and OUTPUT, or inputs with --out-dir DIR");
        o.Inputs = {positional[0]};
        o.Output = positional[1];
    } else {
        if (positional.empty()) throw EUsage("no input files");
        o.Inputs = positional;
    }
    return o;
}

std::vector<TBatchJob> PlanJobs(const TBatchOptions& options) {
    std::vector<TBatchJob> jobs;
    if (options.OutDir.empty()) {
        if (!KnownExtension(ExtractFileExt(options.Output)))
            throw EUsage("the output name must end in .bmp, .png or .jpg: " + options.Output);
        jobs.push_back({options.Inputs.front(), options.Output});
        return jobs;
    }
    std::map<std::string, std::string> seen;
    for (const std::string& input : options.Inputs) {
        const fs::path in(input);
        const std::string ext = options.Format.empty()
                                    ? Lower(ExtractFileExt(in.filename().string()))
                                    : "." + options.Format;
        const std::string stem = ChangeFileExtToNone(in.filename().string());
        const std::string output = (fs::path(options.OutDir) / (stem + ext)).string();
        const std::string key = fs::weakly_canonical(fs::absolute(output)).string();
        if (auto it = seen.find(key); it != seen.end())
            throw EUsage(it->second + " and " + input + " would both write " + output);
        seen.emplace(key, input);
        jobs.push_back({input, output});
    }
    return jobs;
}

TTargetSize BatchTarget(const TBatchOptions& o, int sw, int sh) {
    TTargetSize t;
    if (o.Width && o.Height) {
        t.Width = o.Width;
        t.Height = o.Height;
    } else if (o.Height) {
        t = ComputeTargetSize(TSizeMode::Pixels, true, true, o.Height, 0, sw, sh);
    } else if (o.Width) {
        t = ComputeTargetSize(TSizeMode::Pixels, false, true, o.Width, 0, sw, sh);
    } else {
        t = ComputeTargetSize(TSizeMode::Ratio, true, true, o.Percent, o.Percent, sw, sh);
    }
    if (t.Width < 1 || t.Height < 1)
        throw std::invalid_argument("the target size " + std::to_string(t.Width) + "x" +
                                    std::to_string(t.Height) + " is empty");
    if (std::int64_t{t.Width} * t.Height > kMaxBitmapPixels)
        throw std::invalid_argument("the target size " + std::to_string(t.Width) + "x" +
                                    std::to_string(t.Height) + " is too large");
    return t;
}

void ProcessFile(const TBatchJob& job, const TBatchOptions& options,
                 const std::function<void(int done, int total)>& rowDone) {
    TBitmap source;
    if (LoadPicture(source, job.Input) != kLoadOk)
        throw std::invalid_argument("not a .bmp, .png or .jpg file");
    source.SetPixelFormat(pf24bit);
    const TTargetSize target = BatchTarget(options, source.GetWidth(), source.GetHeight());
    TBitmap result;
    result.SetPixelFormat(pf24bit);
    result.SetHeight(target.Height);
    result.SetWidth(target.Width);
    const int total = source.GetHeight() + target.Height;
    int done = 0;
    ReduceImage(source, result, options.Transparent, options.Background, [&](const std::string&) {
        done = std::min(done + 1, total);
        if (rowDone) rowDone(done, total);
    });
    // The source is the largest thing held; the writers need room of their own.
    TBitmap().Swap(source);
    if (SavePicture(result, job.Output) != TSaveResult::Saved)
        throw std::invalid_argument("not a .bmp, .png or .jpg name: " + job.Output);
}

std::string UsageText() {
    return "Usage: vitrane-batch [OPTIONS] INPUT OUTPUT\n"
           "       vitrane-batch [OPTIONS] INPUT... --out-dir DIR [--format png|bmp|jpg]\n"
           "\n"
           "Reduces pictures with a keyed box filter: pixels of the transparent colour take no "
           "part\n"
           "in any average, and a target pixel that covers only that colour takes the background.\n"
           "Inputs and outputs are .bmp, .png or .jpg (any letter case); the extension chooses "
           "the\n"
           "reader and the writer.\n"
           "\n"
           "Options:\n"
           "  -t, --transparent RRGGBB  key colour, hex red green blue (default 00FF00)\n"
           "  -b, --background RRGGBB   colour where only the key fell (default 00FF00)\n"
           "  -p, --percent N           target size in percent of the source (default 100)\n"
           "      --width N             target width in pixels; alone, the height follows\n"
           "      --height N            target height in pixels; alone, the width follows\n"
           "      --out-dir DIR         write DIR/<input name>.<ext> for every input\n"
           "      --format png|bmp|jpg  output type with --out-dir (default: the input's)\n"
           "  -j, --jobs N              files processed at once (default: number of cores)\n"
           "  -q, --quiet               no progress bar\n"
           "      --help                this text\n"
           "      --version             the version\n"
           "\n"
           "Examples:\n"
           "  vitrane-batch -t FF00FF -b FFFFFF -p 50 hero.png hero_small.png\n"
           "  vitrane-batch --height 32 -t 00FF00 sprites/*.png --out-dir small --format png\n"
           "\n"
           "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n";
}

int RunBatch(const std::vector<std::string>& args) {
    TBatchOptions options;
    std::vector<TBatchJob> jobs;
    try {
        options = ParseArguments(args);
        if (options.Help) {
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        }
        if (options.Version) {
            std::puts("vitrane-batch 1.2.0");
            return 0;
        }
        jobs = PlanJobs(options);
        if (!options.OutDir.empty()) fs::create_directories(options.OutDir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vitrane-batch: %s\nTry 'vitrane-batch --help'.\n", e.what());
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    RegisterPictureFormats();
    const int workers = std::clamp(
        options.Jobs ? options.Jobs : static_cast<int>(std::thread::hardware_concurrency()), 1,
        static_cast<int>(jobs.size()));
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    {
        TProgressLine progress(!options.Quiet && ::isatty(STDERR_FILENO),
                               static_cast<int>(jobs.size()));
        auto worker = [&] {
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                const TBatchJob& job = jobs[i];
                try {
                    ProcessFile(job, options, [&](int done, int total) {
                        progress.Rows(job.Input, done, total);
                    });
                } catch (const std::exception& e) {
                    ++failures;
                    progress.Error(job.Input + ": " + e.what());
                }
                progress.FileDone(job.Input);
            }
        };
        std::vector<std::thread> pool;
        for (int w = 1; w < workers; ++w) pool.emplace_back(worker);
        worker();
        for (auto& t : pool) t.join();
    }
    UnregisterPictureFormats();
    return failures ? 1 : 0;
}
