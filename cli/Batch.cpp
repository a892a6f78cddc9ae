/*
 * Parses the command line of a batch picture reducer, plans one input-to-output job per picture
 * and runs the jobs on a pool of threads. RunBatch drives everything: ParseArguments builds the
 * options, a --files-from list is read with ReadAll and split with SplitFileList, and PlanJobs
 * turns the inputs into jobs, refusing clashing outputs. Worker threads then take job indices from
 * one shared atomic counter and run ProcessFile, which loads, reduces and saves a picture. Every
 * worker reports to one TProgressLine, which draws from its own thread under its mutex. Usage
 * errors exit with 2, failed files or syncs with 1, and a clean run with 0.
 */
#include "Batch.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>

#include "Bitmap.h"
#include "Exceptions.h"
#include "Reduce.h"
#include "Streams.h"
#include "Workflow.h"

namespace {
namespace fs = std::filesystem;

// Every text the tool prints, once.
constexpr const char* SVersion = "vitrane-batch 1.2.0";
constexpr const char* STryHelp = "Try 'vitrane-batch --help'.";
// Texts ending in a space or an open quote are finished by the caller, which appends the offending
// value and, for the quoted ones, the closing quote.
constexpr const char* SNeedsCount = " needs a whole number of at least 1, not \"";
constexpr const char* SBadColour = "a colour is six hex digits RRGGBB, not \"";
constexpr const char* SNeedsValue = " needs a value";
constexpr const char* STakesNoValue = " takes no value";
constexpr const char* SNeedsFolder = "--out-dir needs a folder";
constexpr const char* SBadFormat = "--format is png, bmp or jpg, not \"";
constexpr const char* SUnknownOption = "unknown option ";
constexpr const char* SPercentAndPixels = "--percent cannot be combined with --width or --height";
constexpr const char* SFormatAlone = "--format goes with --out-dir";
constexpr const char* SFilesFromAlone = "--files-from goes with --out-dir";
constexpr const char* SNullAlone = "--null goes with --files-from";
constexpr const char* STwoNames = "give INPUT and OUTPUT, or inputs with --out-dir DIR";
constexpr const char* SNoInputs = "no input files";
constexpr const char* SBadOutputName = "the output name must end in .bmp, .png or .jpg: ";
constexpr const char* SBothWrite = " would both write ";
constexpr const char* SWouldReplaceInput = " would be replaced by its own output ";
constexpr const char* SAlphaNeedsPng = "--alpha writes PNG only, not ";
constexpr const char* SNotOurs = "not a .bmp, .png or .jpg file";
constexpr const char* SNotOurName = "not a .bmp, .png or .jpg name: ";
constexpr const char* SNoPicture = "the file holds no picture";
constexpr const char* STargetEmpty = " is empty";
constexpr const char* STargetTooLarge = " is too large";
constexpr const char* SNoMemory = "not enough memory for this picture";
constexpr const char* SCannotReadList = "cannot read the list of files: ";
constexpr const char* SCannotMakeFolder = "cannot create the folder: ";
constexpr const char* SCannotSync = "cannot sync the outputs to disk: ";

// The whole text must be a number: stoll throws when there are no digits or the value overflows,
// and the catch sets used to 0 so both cases reach the one usage error.
int ParseCount(const std::string& option, const std::string& value) {
    std::size_t used = 0;
    long long n = 0;
    try {
        n = std::stoll(value, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    // Examples: "12x" stops with used 2 of 3, "0" is below 1, and "3000000000" is above the cap.
    // The cap keeps the cast to int below in range.
    if (used != value.size() || value.empty() || n < 1 || n > 1'000'000'000)
        throw EUsage(option + SNeedsCount + value + "\"");
    return static_cast<int>(n);
}

bool KnownExtension(const std::string& ext) {
    // Upper-casing first means ".png", ".Png" and ".PNG" are all accepted.
    const std::string upper = UpperCase(ext);
    return upper == ".BMP" || upper == ".PNG" || upper == ".JPG";
}

std::string Lower(std::string s) {
    // The cast to unsigned char comes first because tolower takes only unsigned char values or
    // EOF. A negative char passed straight in is undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Handler for SIGINT, SIGTERM and SIGHUP. The status 128 + sig is the shell convention for death
// by a signal. _exit skips atexit handlers and the stdio flush, which a signal handler must not
// run.
void OnSignal(int sig) {
    RemovePendingTempFiles();
    ::_exit(128 + sig);
}

// Prints one line to stderr. A closed stderr (a reader that went away) loses the line and
// nothing else: SIGPIPE is ignored, and the exit status still tells the outcome.
void PrintLine(const std::string& line) {
    // Control bytes are escaped so that a file name holding a newline or a terminal escape prints
    // as one visible line.
    const std::string text = EscapeControls(line) + "\n";
    [[maybe_unused]] const std::size_t written = std::fwrite(text.data(), 1, text.size(), stderr);
}

// "-" reads stdin, which is never closed here. Any other name is opened in binary mode so
// NUL-separated lists arrive intact.
std::string ReadAll(const std::string& name) {
    std::FILE* f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (!f) throw EBatchFile(SCannotReadList + std::string(std::strerror(errno)));
    std::string text;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // fread returning 0 means either end of file or an error, and ferror tells the two apart.
    // errno is saved before fclose, which could overwrite it.
    const int failure = std::ferror(f) ? errno : 0;
    if (f != stdin) std::fclose(f);
    if (failure) throw EBatchFile(SCannotReadList + std::string(std::strerror(failure)));
    return text;
}

// The file's identity, to tell when an output is one of the inputs under another name.
std::pair<dev_t, ino_t> FileId(const struct stat& st) {
    // Device and inode together, because inode numbers repeat across file systems.
    return {st.st_dev, st.st_ino};
}

// The terminal progress line: files finished, and the rows of the files in work.
class TProgressLine {
  public:
    TProgressLine(bool enabled, int files) : FEnabled(enabled), FFiles(files) {
        // The thread is started in the body, after every member that Loop touches has been
        // initialized. When progress is disabled no thread exists and the methods below only keep
        // counts.
        if (FEnabled) FThread = std::thread([this] { Loop(); });
    }
    // FStop is set under the mutex that Loop checks it under, and the notify wakes the loop at
    // once instead of after up to 100 ms.
    ~TProgressLine() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
        // The line is cleared only after the join, so no later Draw can bring it back.
        if (FEnabled) std::fprintf(stderr, "\r\x1b[K");
    }
    void Rows(const std::string& name, int done, int total) {
        std::lock_guard lock(FMutex);
        // A file's entry is replaced on each call, holding that file's latest rows done and rows
        // in total.
        FActive[name] = {done, total};
    }
    void FileDone(const std::string& name) {
        std::lock_guard lock(FMutex);
        // Also called for skipped files, which never had an entry; erasing an absent key does
        // nothing.
        FActive.erase(name);
        ++FDone;
    }
    // Prints a line for an error without tearing the progress line.
    void Error(const std::string& line) {
        std::lock_guard lock(FMutex);
        // Clears the bar before the message. The next Draw, within 100 ms, puts it back below the
        // message. Holding the mutex keeps Draw and other errors from interleaving with this one.
        if (FEnabled) std::fputs("\r\x1b[K", stderr);
        PrintLine(line);
    }

  private:
    void Loop() {
        // The lock is held except while waiting. A spurious wake-up only redraws sooner.
        std::unique_lock lock(FMutex);
        while (!FStop) {
            Draw();
            FWake.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    void Draw() {
        // The rows of all files in work are pooled, and the name shown is the first in map order,
        // that is the alphabetically first input, not the most recent one.
        long long rows = 0, total = 0;
        std::string current;
        for (const auto& [name, r] : FActive) {
            rows += r.first;
            total += r.second;
            if (current.empty()) current = EscapeControls(fs::path(name).filename().string());
        }
        // Example: 10 files with 3 done, and two in work at 50/100 and 30/100 rows. The pooled
        // share is 80/200 = 0.4, times 2 files gives 0.8, so (3 + 0.8) / 10 = 0.38 and 11 of 30
        // cells are filled. The max avoids dividing by zero.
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
    // Counts finished, skipped and failed files alike.
    int FDone = 0;
    bool FStop = false;
    // Input name mapped to (rows done, rows in total) for each file in work.
    std::map<std::string, std::pair<int, int>> FActive;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::thread FThread;
};
}  // namespace

TColor ParseColour(const std::string& text) {
    std::string hex = text;
    if (!hex.empty() && hex.front() == '#') hex.erase(0, 1);
    // Six hex digits are checked before stoul, so stoul cannot throw and cannot overflow. Example:
    // "#FF8000" gives v = 0xFF8000, which splits into 255, 128 and 0 for red, green and blue.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        }))
        throw EUsage(SBadColour + text + "\"");
    const unsigned long v = std::stoul(hex, nullptr, 16);
    return RGB(static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
               static_cast<int>(v & 0xFF));
}

// Options may come in any order. A later value replaces an earlier one, and the combinations are
// checked only after the whole list is read.
TBatchOptions ParseArguments(const std::vector<std::string>& args) {
    TBatchOptions o;
    std::vector<std::string> positional;
    bool pixelsGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool inlineValue = false;
        // Only arguments starting with "--" are split at their first '='. So "-p=50" stays whole
        // and ends as an unknown option.
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            inlineValue = true;
        }
        // Returns the inline value, or takes the following argument and advances i past it so the
        // loop does not read it again.
        auto next = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= args.size()) throw EUsage(arg + SNeedsValue);
            return args[++i];
        };
        // A flag written as "--quiet=yes" is refused rather than read as true.
        auto flag = [&](bool& target) {
            if (inlineValue) throw EUsage(arg + STakesNoValue);
            target = true;
        };
        if (arg == "-h" || arg == "--help") {
            flag(o.Help);
        } else if (arg == "--version") {
            flag(o.Version);
        } else if (arg == "-q" || arg == "--quiet") {
            flag(o.Quiet);
        } else if (arg == "--skip-existing") {
            flag(o.SkipExisting);
        } else if (arg == "--alpha") {
            flag(o.Alpha);
        } else if (arg == "-0" || arg == "--null") {
            flag(o.NullSeparated);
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
            if (o.OutDir.empty()) throw EUsage(SNeedsFolder);
        } else if (arg == "--files-from") {
            o.FilesFrom = next();
            if (o.FilesFrom.empty()) throw EUsage(arg + SNeedsValue);
        } else if (arg == "--format") {
            o.Format = Lower(next());
            if (o.Format != "png" && o.Format != "bmp" && o.Format != "jpg")
                throw EUsage(SBadFormat + o.Format + "\"");
        } else if (arg == "--") {
            // Everything after "--" is positional, even names starting with '-'.
            positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw EUsage(SUnknownOption + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // Help and version return before the combination checks, so "--help --format png" prints help
    // rather than an error.
    if (o.Help || o.Version) return o;
    if (o.PercentGiven && pixelsGiven) throw EUsage(SPercentAndPixels);
    if (!o.Format.empty() && o.OutDir.empty()) throw EUsage(SFormatAlone);
    if (!o.FilesFrom.empty() && o.OutDir.empty()) throw EUsage(SFilesFromAlone);
    if (o.NullSeparated && o.FilesFrom.empty()) throw EUsage(SNullAlone);
    if (o.OutDir.empty()) {
        // Without --out-dir there must be exactly one input and one output.
        if (positional.size() != 2) throw EUsage(STwoNames);
        o.Inputs = {positional[0]};
        o.Output = positional[1];
    } else {
        // With a list the inputs are complete only once it is read (RunBatch).
        if (positional.empty() && o.FilesFrom.empty()) throw EUsage(SNoInputs);
        o.Inputs = positional;
    }
    return o;
}

// Empty pieces are dropped, so blank lines and a trailing separator add no names. Example:
// "a\n\nb\n" gives {"a", "b"}. With nul set the separator is the NUL byte, which std::string holds
// like any other byte.
std::vector<std::string> SplitFileList(const std::string& text, bool nul) {
    const char separator = nul ? '\0' : '\n';
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::vector<TBatchJob> PlanJobs(const TBatchOptions& options) {
    std::vector<TBatchJob> jobs;
    if (options.OutDir.empty()) {
        // A single output must name a known type, and --alpha needs it to be PNG in any letter
        // case.
        if (!KnownExtension(ExtractFileExt(options.Output)))
            throw EUsage(SBadOutputName + options.Output);
        if (options.Alpha && UpperCase(ExtractFileExt(options.Output)) != ".PNG")
            throw EUsage(SAlphaNeedsPng + options.Output);
        jobs.push_back({options.Inputs.front(), options.Output});
        return jobs;
    }
    if (options.Inputs.empty()) throw EUsage(SNoInputs);
    // Every output sits in the one folder, so it is resolved once, not once per file.
    // A folder that cannot be resolved is reported when it is created, not here.
    std::error_code resolveError;
    // If resolving the folder fails, a lexically normalized absolute path is used instead, so
    // planning still goes on.
    fs::path outDir = fs::weakly_canonical(fs::absolute(options.OutDir), resolveError);
    if (resolveError) outDir = fs::absolute(options.OutDir).lexically_normal();
    std::map<std::string, std::string> seen;
    jobs.reserve(options.Inputs.size());
    for (const std::string& input : options.Inputs) {
        const fs::path in(input);
        // Without --format the input's own extension is kept, lower-cased. So "x/a.PNG" and
        // "y/a.png" both become a.png and are refused as clashing.
        const std::string ext = options.Format.empty()
                                    ? Lower(ExtractFileExt(in.filename().string()))
                                    : "." + options.Format;
        const std::string name = ChangeFileExtToNone(in.filename().string()) + ext;
        const std::string output = (fs::path(options.OutDir) / name).string();
        // The extension is already lower-case here, so an input named "a.PNG" passes the PNG check
        // for --alpha.
        if (options.Alpha && ext != ".png") throw EUsage(SAlphaNeedsPng + output);
        const std::string key = (outDir / name).string();
        if (auto it = seen.find(key); it != seen.end())
            throw EUsage(it->second + " and " + input + SBothWrite + output);
        seen.emplace(key, input);
        jobs.push_back({input, output});
    }
    // An output that is one of the inputs, by name, link or bind mount, would replace that
    // input with its reduced copy (and a later file might read it): refuse the run. Only
    // outputs that exist can be inputs; one listing of the folder finds them.
    std::set<std::string> present;
    std::error_code ec;
    // A listing error, such as a folder that does not exist yet, simply stops the loop. Then no
    // output counts as existing, which is right for a folder still to be made.
    for (fs::directory_iterator it(options.OutDir, ec), end; !ec && it != end; it.increment(ec))
        present.insert(it->path().filename().string());
    // Pointers into jobs stay valid because jobs is not changed after this point.
    std::vector<std::pair<std::pair<dev_t, ino_t>, const std::string*>> existing;
    for (const TBatchJob& job : jobs) {
        struct stat st {};
        // Only names seen in the listing are passed to stat, which saves one stat per job when the
        // folder is fresh. stat follows links, so a link to an input gets that input's identity.
        if (present.count(fs::path(job.Output).filename().string()) &&
            ::stat(job.Output.c_str(), &st) == 0)
            existing.emplace_back(FileId(st), &job.Output);
    }
    // With no existing outputs there is nothing to match, and the inputs are never passed to stat.
    if (existing.empty()) return jobs;
    std::map<std::pair<dev_t, ino_t>, std::string> inputIds;
    for (const std::string& input : options.Inputs) {
        struct stat st {};
        // An input that stat cannot read is left out here; it fails later, when it is loaded.
        // emplace keeps the first name among inputs that are the same file.
        if (::stat(input.c_str(), &st) == 0) inputIds.emplace(FileId(st), input);
    }
    for (const auto& [id, output] : existing)
        if (auto it = inputIds.find(id); it != inputIds.end())
            throw EUsage(it->second + SWouldReplaceInput + *output);
    return jobs;
}

TTargetSize BatchTarget(const TBatchOptions& o, int sw, int sh) {
    TTargetSize t;
    // Width and height given together are used exactly as given. One of them alone, or neither
    // (percent on both axes), goes through ComputeTargetSize.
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
    const std::string size =
        "the target size " + std::to_string(t.Width) + "x" + std::to_string(t.Height);
    // These errors fail only this file, not the run. The product is taken in 64 bits, so
    // 1'000'000'000 x 1'000'000'000 cannot overflow before the comparison.
    if (t.Width < 1 || t.Height < 1) throw EBatchFile(size + STargetEmpty);
    if (std::int64_t{t.Width} * t.Height > kMaxBitmapPixels)
        throw EBatchFile(size + STargetTooLarge);
    return t;
}

void ProcessFile(const TBatchJob& job, const TBatchOptions& options,
                 const std::function<void(int done, int total)>& rowDone) {
    TBitmap source;
    THiddenPixels hidden;
    // A load that finds no picture gets its own message. Every other failure is reported as a file
    // of the wrong type.
    switch (LoadPicture(source, hidden, job.Input)) {
        case kLoadOk:
            break;
        case kLoadNoPicture:
            throw EBatchFile(SNoPicture);
        default:
            throw EBatchFile(SNotOurs);
    }
    source.SetPixelFormat(pf24bit);
    // Hidden pixels take the key colour so that they drop out of every average. Their list is then
    // cleared to free its memory before the reduction.
    PaintHiddenPixels(source, hidden, options.Transparent);
    hidden.Clear();
    const TTargetSize target = BatchTarget(options, source.GetWidth(), source.GetHeight());
    TBitmap result;
    result.SetPixelFormat(pf24bit);
    result.SetHeight(target.Height);
    result.SetWidth(target.Width);
    // The progress total is taken as source rows plus target rows. The min keeps done from passing
    // it, however many times ReduceImage calls back.
    const int total = source.GetHeight() + target.Height;
    int done = 0;
    ReduceImage(source, result, options.Transparent, options.Background, [&](const std::string&) {
        done = std::min(done + 1, total);
        // rowDone may be empty; this test keeps an empty one from being called.
        if (rowDone) rowDone(done, total);
    });
    TBitmap alphaMask;
    if (options.Alpha)  // the last use of the source, which it overwrites
        ReduceAlphaMask(source, options.Transparent, target.Width, target.Height, alphaMask);
    // The source is the largest thing held; the writers need room of their own.
    TBitmap().Swap(source);
    const TSaveResult saved = options.Alpha ? SavePictureWithAlpha(result, alphaMask, job.Output)
                                            : SavePicture(result, job.Output);
    // A failed save is reported as an unusable output name.
    if (saved != TSaveResult::Saved) throw EBatchFile(SNotOurName + job.Output);
}

std::string EscapeControls(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 names print intact. Other controls become
        // \xHH; for example ESC, 0x1B, prints as "\x1B". The 8-byte buffer holds those four
        // characters and the NUL.
        if (u >= 0x20 && u != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

std::string UsageText() {
    return "Usage: vitrane-batch [OPTIONS] INPUT OUTPUT\n"
           "       vitrane-batch [OPTIONS] INPUT... --out-dir DIR [--format png|bmp|jpg]\n"
           "       vitrane-batch [OPTIONS] --files-from LIST [-0] --out-dir DIR\n"
           "\n"
           "Reduces pictures with a keyed box filter: pixels of the transparent colour take no "
           "part\n"
           "in any average, and a target pixel that covers only that colour takes the background.\n"
           "Fully transparent pixels of a picture with alpha count as the transparent colour.\n"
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
           "      --files-from LIST     read input names from LIST, one per line (- is stdin)\n"
           "  -0, --null                names in LIST end with a NUL byte, not a newline\n"
           "      --alpha               PNG output with transparency: a pixel that covers only\n"
           "                            the key colour is fully transparent, all others opaque\n"
           "      --skip-existing       leave outputs that already exist (they are complete)\n"
           "  -j, --jobs N              files processed at once (default: number of cores)\n"
           "  -q, --quiet               no progress bar\n"
           "      --help                this text\n"
           "      --version             the version\n"
           "\n"
           "Examples:\n"
           "  vitrane-batch -t FF00FF -b FFFFFF -p 50 hero.png hero_small.png\n"
           "  vitrane-batch --height 32 -t 00FF00 sprites/*.png --out-dir small --format png\n"
           "  vitrane-batch -q --skip-existing --files-from list.txt --out-dir small\n"
           "  vitrane-batch --alpha -p 50 sheet.png sheet_half.png\n"
           "\n"
           "Outputs are replaced only by complete files, through symlinks, keeping the replaced\n"
           "file's permission bits; a file you may not write is left alone.\n"
           "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n";
}

int RunBatch(const std::vector<std::string>& args) {
    // A reader that closes stderr or stdout early must not end the run half-way; a file over
    // the size limit is a failed file, not a killed process.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    TBatchOptions options;
    std::vector<TBatchJob> jobs;
    try {
        options = ParseArguments(args);
        if (options.Help) {
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        }
        if (options.Version) {
            std::puts(SVersion);
            return 0;
        }
        // A list that cannot be read is a file problem, so it exits with 1, not 2. The names read
        // are appended after any inputs given on the command line.
        if (!options.FilesFrom.empty()) {
            std::string list;
            try {
                list = ReadAll(options.FilesFrom);
            } catch (const EBatchFile& e) {
                PrintLine(options.FilesFrom + ": " + e.Message());
                return 1;
            }
            for (std::string& name : SplitFileList(list, options.NullSeparated))
                options.Inputs.push_back(std::move(name));
        }
        jobs = PlanJobs(options);
    } catch (const std::exception& e) {
        PrintLine(std::string("vitrane-batch: ") + e.what());
        PrintLine(STryHelp);
        return 2;
    }
    if (!options.OutDir.empty()) {
        std::error_code ec;
        // false with no error means the path already existed. If it is not a folder, the run stops
        // with not_a_directory.
        if (!fs::create_directories(options.OutDir, ec) && !ec &&
            !fs::is_directory(options.OutDir, ec) && !ec)
            ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) {
            PrintLine(options.OutDir + ": " + SCannotMakeFolder + ec.message());
            return 1;
        }
    }
    // Handlers are installed only after planning. The mask blocks all three signals while the
    // handler runs, so a second signal cannot re-enter it.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Paired with SyncDeferredFiles after the workers finish. Each (folder, errno) pair it returns
    // counts as a failure.
    SetDeferNewFileSync(true);

    RegisterPictureFormats();
    // hardware_concurrency may return 0, which the clamp raises to 1. jobs is never empty here,
    // because PlanJobs refuses to plan with no inputs, so the upper bound is at least 1.
    const int workers = std::clamp(
        options.Jobs ? options.Jobs : static_cast<int>(std::thread::hardware_concurrency()), 1,
        static_cast<int>(jobs.size()));
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    {
        TProgressLine progress(!options.Quiet && ::isatty(STDERR_FILENO),
                               static_cast<int>(jobs.size()));
        auto worker = [&] {
            // Each index is taken by exactly one thread through the atomic increment. A thread
            // stops when its index passes the last job.
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                const TBatchJob& job = jobs[i];
                struct stat st {};
                // Any existing path counts as done, not as a failure, and is not opened or
                // checked.
                if (options.SkipExisting && ::stat(job.Output.c_str(), &st) == 0) {
                    progress.FileDone(job.Input);
                    continue;
                }
                try {
                    ProcessFile(job, options, [&](int done, int total) {
                        progress.Rows(job.Input, done, total);
                    });
                } catch (const std::bad_alloc&) {
                    ++failures;
                    progress.Error(job.Input + ": " + SNoMemory);
                } catch (const std::exception& e) {
                    ++failures;
                    progress.Error(job.Input + ": " + e.what());
                }
                // Reached after success and after failure alike, so the count of files reaches the
                // total.
                progress.FileDone(job.Input);
            }
        };
        std::vector<std::thread> pool;
        // The calling thread works too, so only workers - 1 threads are started.
        for (int w = 1; w < workers; ++w) pool.emplace_back(worker);
        worker();
        for (auto& t : pool) t.join();
    }
    // By here the progress line's destructor has stopped its thread and cleared the line, so the
    // sync messages print on a clean line.
    UnregisterPictureFormats();
    for (const auto& [folder, error] : SyncDeferredFiles()) {
        ++failures;
        PrintLine(folder + ": " + SCannotSync + std::strerror(error));
    }
    return failures ? 1 : 0;
}
