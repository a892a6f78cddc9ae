/*
 * Tests the batch tool end to end: it runs the built binary through the shell, or through fork and
 * execv, on pictures written into a temporary folder made for each test, then checks the exit
 * status, the stderr lines and the output files. The BatchRun fixture makes and removes that
 * folder, quotes arguments for the shell, captures stderr in a file beside the folder, and reads
 * and writes pictures with the same LoadPicture and SavePicture the program uses. Its Files, Slurp
 * and AnyTemporary helpers let tests compare listings and bytes and look for leftover .part files.
 * The last tests call ParseArguments, SplitFileList, EscapeControls, ParseColour, BatchTarget and
 * PlanThreads directly, without starting a process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <png.h>

#include "AlphaFixtures.h"
#include "Batch.h"
#include "Bitmap.h"
#include "LibpngRead.h"
#include "Workflow.h"

namespace {
namespace fs = std::filesystem;

// The result of one run: the exit code, or -1 when the process did not exit normally (for example,
// killed by a signal), plus everything it wrote to stderr.
struct RunResult {
    int status = -1;
    std::string err;
};

// Wraps s in single quotes for /bin/sh and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so a name with spaces, newlines or quotes stays one shell word; for example,
// it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Gives each test its own folder, named from the process id and the test name, so tests never see
// one another's files.
class BatchRun : public ::testing::Test {
  protected:
    void SetUp() override {
        FDir = fs::temp_directory_path() /
               ("vitrane-batch-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier aborted run of the same test, so listings from Files
        // start from nothing.
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    std::string Path(const std::string& name) const { return (FDir / name).string(); }

    // prefix: shell words before the program (umask, ulimit, setpriv ...); stdin: shell
    // redirection or pipe source for standard input.
    RunResult Run(const std::vector<std::string>& args, const std::string& prefix = "",
                  const std::string& stdinFrom = "</dev/null") const {
        // The prefix comes first so that shell words such as umask, ulimit, timeout or setpriv
        // apply to this one command.
        std::string cmd = prefix + " " + Quote(VITRANE_BATCH_BIN);
        for (const auto& a : args) cmd += " " + Quote(a);
        // The stderr file sits beside FDir, not inside it, so Files and AnyTemporary never list
        // it.
        const std::string errFile =
            (FDir.parent_path() / (FDir.filename().string() + ".err")).string();
        // The parentheses make a subshell, so a prefix that ends in ';' changes limits only for
        // this run. stdout is discarded, and stdin defaults to /dev/null so a program that read
        // standard input would not wait.
        cmd = "(" + cmd + " 2>" + Quote(errFile) + " >/dev/null " + stdinFrom + ")";
        RunResult r;
        const int raw = std::system(cmd.c_str());
        // A run killed by a signal reports -1, which no test expects, so such a crash fails the
        // status check.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream in(errFile);
        r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fs::remove(errFile);
        return r;
    }

    // A picture of colours given top row first.
    void Write(const std::string& name, int w, int h, const std::vector<TColor>& colours) const {
        // Index i maps to column i % w and row i / w; for w = 2, {a, b, c, d} gives rows "a b" and
        // "c d". The ASSERT below can return only from this helper, not from the test.
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(w, h);
        for (int i = 0; i < w * h; ++i)
            b.SetPixel(i % w, i / w, colours[static_cast<std::size_t>(i)]);
        ASSERT_EQ(SavePicture(b, Path(name)), TSaveResult::Saved);
    }
    // Loads the picture and flattens it in the same row-by-row order Write takes, so the result
    // compares directly with the vector that was written; w and h are filled in as outputs.
    std::vector<TColor> Read(const std::string& name, int& w, int& h) const {
        TBitmap b;
        EXPECT_EQ(LoadPicture(b, Path(name)), kLoadOk);
        w = b.GetWidth();
        h = b.GetHeight();
        std::vector<TColor> out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.push_back(b.GetPixel(x, y));
        return out;
    }
    // Lists the relative paths of every file and folder under FDir, sorted so tests can compare
    // against a fixed list whatever order the directory iteration gives.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(FDir))
            names.push_back(fs::relative(e.path(), FDir).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Slurp(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Searches the whole tree, including out-dirs, for a name ending in .part, which these tests
    // take as an unfinished temporary output.
    bool AnyTemporary() const {
        for (const auto& e : fs::recursive_directory_iterator(FDir))
            if (e.path().extension() == ".part") return true;
        return false;
    }

    fs::path FDir;
};

// A PNG as libpng reads it: 8-bit RGBA rows, or RGB rows when it has no alpha channel.
TLibpngRows ReadWithLibpng(const std::string& name) {
    // PNG_TRANSFORM_IDENTITY returns rows as stored, so Channels tells whether the file has an
    // alpha channel. A bit depth other than 8 returns empty rows, which then fail the callers'
    // channel and size asserts.
    TLibpngRows p = LibpngReadFile(name, PNG_TRANSFORM_IDENTITY);
    if (p.BitDepth != 8) return TLibpngRows{};
    return p;
}

// The same green as the key and background defaults in TBatchOptions.
constexpr TColor G = RGB(0, 255, 0);
constexpr TColor Blue = RGB(0, 0, 255);

// With key and background both the default green at 100 %, the output must equal the input
// exactly; the names check that a space and non-ASCII characters pass through the shell and the
// program.
TEST_F(BatchRun, DefaultColoursAtFullSizeGiveTheInputBack) {
    std::vector<TColor> colours;
    // Pixels 0, 4, 8 and so on are key; the others vary, for example i = 1 gives RGB(7, 254, 3).
    for (int i = 0; i < 35; ++i) colours.push_back(i % 4 == 0 ? G : RGB(i * 7, 255 - i, i * 3));
    Write("in put.bmp", 7, 5, colours);
    const RunResult r = Run({Path("in put.bmp"), Path("出力.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    int w = 0, h = 0;
    EXPECT_EQ(Read("出力.bmp", w, h), colours);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
}

TEST_F(BatchRun, KeyedSpriteShrinksWithoutHalo) {
    // Top row: key, red 200, red 100, key; bottom row all key. At 50 % each output pixel
    // averages its own figure pixels only: no green mixes into the reds.
    Write("sprite.bmp", 4, 2, {G, RGB(200, 0, 0), RGB(100, 0, 0), G, G, G, G, G});
    // The colour is written once without '#' and once with '#' in lower case; 4x2 at 50 % gives
    // 2x1, and each output pixel covers a 2x2 block holding one red.
    RunResult r =
        Run({"-p", "50", "-t", "00FF00", "-b", "#0000ff", Path("sprite.bmp"), Path("half.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    EXPECT_EQ(Read("half.bmp", w, h), (std::vector<TColor>{RGB(200, 0, 0), RGB(100, 0, 0)}));
    // Only key colour under a target pixel gives the background.
    Write("keyonly.bmp", 4, 2, {G, G, RGB(10, 20, 30), G, G, G, G, G});
    // --height 1 on the 4x2 source gives 2x1. The right pixel covers (10,20,30) and three key
    // pixels and comes out as (10,20,30) unchanged, so key pixels add nothing to the average.
    r = Run({"--height", "1", "-b", "0000FF", Path("keyonly.bmp"), Path("px.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("px.bmp", w, h), (std::vector<TColor>{Blue, RGB(10, 20, 30)}));
    EXPECT_EQ(w, 2);  // the width follows the height: 4 * (1/2)
}

TEST_F(BatchRun, TransparentPixelsCountAsKey) {
    // Each fixture is written byte for byte as in.png and converted twice: once to BMP to check
    // the colours, once with --alpha to PNG to check the alpha bytes as well.
    for (const TAlphaFixture& f : AlphaFixtures()) {
        SCOPED_TRACE(f.Name);
        std::ofstream(Path("in.png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(f.Png.data()),
                   static_cast<std::streamsize>(f.Png.size()));
        // The asserts below expect every fixture to become a 3x1 result at 50 %.
        RunResult r = Run({"-p", "50", "-b", "0000FF", Path("in.png"), Path("out.bmp")});
        ASSERT_EQ(r.status, 0) << r.err;
        int w = 0, h = 0;
        EXPECT_EQ(Read("out.bmp", w, h), f.Expected);

        // --alpha: the background pixel becomes fully transparent and keeps its colour bytes,
        // every other pixel is opaque; libpng reads it as RGBA.
        r = Run({"--alpha", "-p", "50", "-b", "0000FF", Path("in.png"), Path("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        const TLibpngRows back = ReadWithLibpng(Path("out.png"));
        ASSERT_EQ(back.Channels, 4);
        ASSERT_EQ(back.Width, 3);
        ASSERT_EQ(back.Height, 1);
        std::vector<TColor> colours;
        std::vector<int> alphas;
        for (int x = 0; x < 3; ++x) {
            // An RGBA row has four bytes per pixel, so pixel x starts at byte 4 * x.
            const std::uint8_t* px = back.Rows[0].data() + 4 * x;
            colours.push_back(RGB(px[0], px[1], px[2]));
            alphas.push_back(px[3]);
        }
        EXPECT_EQ(colours, f.Expected);
        EXPECT_EQ(alphas, (std::vector<int>{255, 0, 255}));
    }
}

TEST_F(BatchRun, AlphaOutputOfAnOpaquePicture) {
    // A keyed sprite without alpha: the colours are the ones the plain run writes, and only
    // the pixel that covered nothing but key is transparent, although an opaque pixel of the
    // background colour sits beside it.
    Write("keyed.bmp", 6, 2,
          {G, G, RGB(0, 0, 255), RGB(0, 0, 255), G, RGB(9, 9, 9),  //
           G, G, G, G, G, G});
    // --height 1 on the 6x2 source gives 3x1, and each output pixel covers a 2x2 block.
    RunResult r = Run({"--height", "1", "-b", "0000FF", Path("keyed.bmp"), Path("plain.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"--alpha", "--height", "1", "-b", "0000FF", Path("keyed.bmp"), Path("alpha.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    const TLibpngRows plain = ReadWithLibpng(Path("plain.png"));
    const TLibpngRows alpha = ReadWithLibpng(Path("alpha.png"));
    ASSERT_EQ(plain.Channels, 3);
    ASSERT_EQ(alpha.Channels, 4);
    ASSERT_EQ(alpha.Width, 3);
    // Pixel 0 covered only key, so it is blue with alpha 0. Pixel 1 covered two blue pixels and
    // two key pixels and stays opaque blue. Pixel 2 averages (9,9,9) alone, with alpha 255.
    const std::vector<std::uint8_t> expected = {0, 0, 255, 0, 0, 0, 255, 255, 9, 9, 9, 255};
    EXPECT_EQ(alpha.Rows[0], expected);
    // The colour bytes must match between the outputs: pixel x is at 3 * x in the plain RGB row
    // and at 4 * x in the RGBA row.
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(plain.Rows[0][static_cast<std::size_t>(3 * x + c)],
                      alpha.Rows[0][static_cast<std::size_t>(4 * x + c)]);
}

// One 10x10 source under --height, --width, both together, and -p. The expected sizes come from
// the shared target-size rule, and the first argument names the failing case.
TEST_F(BatchRun, PixelSizesFollowTheLockRule) {
    std::vector<TColor> colours(100, RGB(9, 9, 9));
    Write("ten.bmp", 10, 10, colours);
    struct Case {
        std::vector<std::string> args;
        int w, h;
    };
    for (const Case& c :
         {Case{{"--height", "7"}, 6, 7}, Case{{"--width", "9"}, 9, 8},
          Case{{"--width", "3", "--height", "5"}, 3, 5}, Case{{"-p", "33"}, 3, 3}}) {
        // Copied because c is a const reference and the two paths are appended.
        std::vector<std::string> args = c.args;
        args.push_back(Path("ten.bmp"));
        args.push_back(Path("out.bmp"));
        const RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        int w = 0, h = 0;
        Read("out.bmp", w, h);
        EXPECT_EQ(w, c.w) << c.args[0];
        EXPECT_EQ(h, c.h) << c.args[0];
    }
}

// Each case must exit 2, print a line prefixed "vitrane-batch: " and write nothing. The cases
// cover a wrong digit count, a non-hex colour, a zero or non-numeric percent, a percent combined
// with a width, an unknown option, a .gif output, --format without --out-dir, an unknown format,
// -j with no value, and flags given "=value".
TEST_F(BatchRun, BadArgumentsStopBeforeAnyWork) {
    Write("a.bmp", 2, 2, {G, G, G, G});
    const std::vector<std::vector<std::string>> cases = {
        {},
        {Path("a.bmp")},
        {"-t", "12345", Path("a.bmp"), Path("o.bmp")},
        {"-t", "GG0000", Path("a.bmp"), Path("o.bmp")},
        {"-p", "0", Path("a.bmp"), Path("o.bmp")},
        {"-p", "x", Path("a.bmp"), Path("o.bmp")},
        {"-p", "50", "--width", "3", Path("a.bmp"), Path("o.bmp")},
        {"--bogus", Path("a.bmp"), Path("o.bmp")},
        {Path("a.bmp"), Path("o.gif")},
        {"--format", "png", Path("a.bmp"), Path("o.bmp")},
        {"--out-dir", Path("d"), "--format", "tif", Path("a.bmp")},
        {"-j"},
        {"--quiet=yes", Path("a.bmp"), Path("o.bmp")},
        {"--help=1"},
        {"--skip-existing=no", Path("a.bmp"), "--out-dir", Path("d")},
        {"--files-from", Path("a.bmp"), Path("o.bmp")},  // a list needs --out-dir
        {"-0", Path("a.bmp"), "--out-dir", Path("d")},   // -0 needs a list
        {"--alpha", Path("a.bmp"), Path("o.bmp")},       // transparency needs PNG output
        {"--alpha", Path("a.bmp"), Path("o.jpg")},
        {"--alpha", Path("a.bmp"), "--out-dir", Path("d")},
        {"--alpha", Path("a.bmp"), "--out-dir", Path("d"), "--format", "jpg"},
        {"--alpha=yes", Path("a.bmp"), Path("o.png")},
    };
    // args[0] names the case on failure; the empty case has no first argument, so it prints
    // (none).
    for (const auto& args : cases) {
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(r.err.find("vitrane-batch: "), std::string::npos) << r.err;
    }
    // Only the input remains, so no case created an output file or the d out-dir.
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.bmp"}));
}

// Three of four inputs fail in different ways: a truncated BMP header, a missing file and an
// unsupported extension. Under -j 2 each failure must still be one whole line.
TEST_F(BatchRun, FailuresAreReportedPerFileAndLeaveNoOutput) {
    Write("good.bmp", 4, 2, std::vector<TColor>(8, RGB(1, 2, 3)));
    std::ofstream(Path("damaged.bmp"), std::ios::binary) << "BM\x10\x00 not really";
    std::ofstream(Path("picture.gif"), std::ios::binary) << "GIF89a";
    fs::create_directories(Path("out"));
    // A stale output for the damaged input shows that a failed file leaves an existing output
    // untouched.
    std::ofstream(Path("out/damaged.bmp"), std::ios::binary) << "previous";
    const RunResult r = Run({"-j", "2", "-p", "50", Path("good.bmp"), Path("damaged.bmp"),
                             Path("missing.bmp"), Path("picture.gif"), "--out-dir", Path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(Path("damaged.bmp") + ": Bitmap image is not valid"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(Path("missing.bmp") + ": Cannot open file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(Path("picture.gif") + ": not a .bmp, .png or .jpg file"),
              std::string::npos)
        << r.err;
    // The good file went through; the damaged one left the earlier output as it was.
    int w = 0, h = 0;
    EXPECT_EQ(Read("out/good.bmp", w, h), (std::vector<TColor>{RGB(1, 2, 3), RGB(1, 2, 3)}));
    std::ifstream keep(Path("out/damaged.bmp"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keep), {}), "previous");
    // No out/missing.bmp, out/picture.gif or temporary appears in the listing.
    EXPECT_EQ(Files(),
              (std::vector<std::string>{"damaged.bmp", "good.bmp", "out", "out/damaged.bmp",
                                        "out/good.bmp", "picture.gif"}));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;  // one line each
}

// 10 % of 4x2 gives 0x0. The size is known only after loading, so this is a per-file failure with
// status 1, not a usage error.
TEST_F(BatchRun, EmptyTargetIsAnError) {
    Write("small.bmp", 4, 2, std::vector<TColor>(8, RGB(1, 2, 3)));
    const RunResult r = Run({"-p", "10", Path("small.bmp"), Path("o.bmp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the target size 0x0 is empty"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("o.bmp")));
}

TEST_F(BatchRun, OutDirNamesAndCollisions) {
    Write("a.bmp", 2, 2, {G, G, G, G});
    fs::create_directories(Path("sub"));
    Write("sub/a.BMP", 2, 2, {G, G, G, G});
    // Both inputs map to o/a.bmp, so the run is refused with status 2 before the out-dir is
    // created.
    RunResult r = Run({Path("a.bmp"), Path("sub/a.BMP"), "--out-dir", Path("o")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would both write"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("o")));
    r = Run({Path("sub/a.BMP"), "--out-dir", Path("o")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(Path("o/a.bmp")));  // the input's extension, lower case
}

// These failures belong to the run, not to a file: status 1, and stderr holds exactly the one
// expected line, the path followed by the system's error text.
TEST_F(BatchRun, RunLevelFailuresAreOneLineNamingTheCause) {
    Write("a.bmp", 2, 2, {G, G, G, G});
    std::ofstream(Path("plain")) << "x";
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    for (const Case& c : {
             // The out-dir lies under a regular file, then is a regular file; the list is missing,
             // then is a folder.
             Case{{Path("a.bmp"), "--out-dir", Path("plain/sub")},
                  Path("plain/sub") + ": cannot create the folder: Not a directory\n"},
             Case{{Path("a.bmp"), "--out-dir", Path("plain")},
                  Path("plain") + ": cannot create the folder: Not a directory\n"},
             Case{{"--files-from", Path("no list"), "--out-dir", Path("o")},
                  Path("no list") + ": cannot read the list of files: No such file or directory\n"},
             Case{{"--files-from", FDir.string(), "--out-dir", Path("o")},
                  FDir.string() + ": cannot read the list of files: Is a directory\n"},
         }) {
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(r.err, c.line);
    }
    // None of the list failures left the out-dir behind.
    EXPECT_FALSE(fs::exists(Path("o")));
}

// Inputs that open but hold nothing usable: an empty PNG, a PNG signature alone, a symlink to
// /dev/zero, a FIFO, and a file whose name holds a newline; big.bmp is the one good input.
TEST_F(BatchRun, FileFailuresSayWhatIsWrongWithTheFile) {
    Write("big.bmp", 300, 300, std::vector<TColor>(90000, RGB(5, 6, 7)));
    std::ofstream(Path("empty.png"), std::ios::binary).flush();
    std::ofstream(Path("signature.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n";
    fs::create_symlink("/dev/zero", Path("zero.png"));
    // Opening a FIFO for reading blocks until a writer appears, which is why the run below has a
    // timeout.
    ASSERT_EQ(::mkfifo(Path("fifo.png").c_str(), 0600), 0);
    const std::string newline = Path("two\nlines.bmp");
    Write("two\nlines.bmp", 1, 1, {G});
    ::chmod(newline.c_str(), 0);  // unreadable as nobody, readable as root: either way it fails
    // As root this open succeeds and leaves a two-byte BMP; otherwise it fails quietly and the
    // file stays unreadable.
    std::ofstream(newline, std::ios::binary | std::ios::trunc) << "BM";
    // timeout: a FIFO input must not hang the run
    const RunResult r = Run({"-j", "2", Path("empty.png"), Path("signature.png"), Path("zero.png"),
                             Path("fifo.png"), newline, Path("big.bmp"), "--out-dir", Path("o")},
                            "timeout 60");
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& line : {Path("empty.png") + ": the file holds no picture\n",
                                    Path("signature.png") + ": the file holds no picture\n",
                                    Path("zero.png") + ": Cannot open file \"" + Path("zero.png") +
                                        "\". Not a regular file\n",
                                    Path("fifo.png") + ": Cannot open file \"" + Path("fifo.png") +
                                        "\". Not a regular file\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "in\n" << r.err;
    // The newline in the name is printed as \n, so the report stays on one line; the message after
    // the colon is not fixed here.
    EXPECT_NE(r.err.find(Path("two\\nlines.bmp") + ": "), std::string::npos) << r.err;
    // Five failing inputs give exactly five lines, and the escaped newline adds no line break.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;
    EXPECT_TRUE(fs::exists(Path("o/big.bmp")));

    // A file size limit stands in for a full disk: the line names the output and the reason.
    const RunResult full = Run({Path("big.bmp"), Path("full.bmp")}, "ulimit -f 100;");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, Path("big.bmp") + ": Cannot write file \"" + Path("full.bmp") +
                            "\". File too large\n");
    // The failed write leaves neither a temporary nor the target.
    EXPECT_FALSE(AnyTemporary());
    EXPECT_FALSE(fs::exists(Path("full.bmp")));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A 2000x2000 source is 12 000 000 bytes as 24-bit pixels. ulimit -v takes 10000, 35000, 60000,
// 85000 and 110000 in turn; runs that succeed are skipped, and every failure must be one line
// starting with the input name and without "bad_alloc".
TEST_F(BatchRun, OutOfMemoryIsOneClearLine) {
    // Under a range of address-space limits the run fails in different places (the reader, the
    // bitmap, the writer); wherever it fails, it says so in one line and never crashes.
    std::vector<TColor> colours(2000 * 2000);
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = RGB(static_cast<int>(i % 251), static_cast<int>(i % 241), 7);
    Write("big.bmp", 2000, 2000, colours);
    int memoryLines = 0;
    // The program and its libraries map about 8 MB before main; below that it cannot start.
    for (int limit = 10000; limit <= 110000; limit += 25000) {
        const RunResult r = Run({"-q", Path("big.bmp"), Path("out.png")},
                                "ulimit -v " + std::to_string(limit) + ";");
        if (r.status == 0) continue;
        EXPECT_EQ(r.status, 1) << limit << ": " << r.err;
        // rfind with position 0 checks only for a match at the start, so stderr must begin with
        // the input's name.
        EXPECT_EQ(r.err.rfind(Path("big.bmp") + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
        if (r.err.find("memory") != std::string::npos) ++memoryLines;
    }
    // At least one limit must give a message that mentions memory.
    EXPECT_GT(memoryLines, 0);
    EXPECT_FALSE(AnyTemporary());
}
#endif

// Six bad and six good inputs alternate, so error lines come between successful files.
TEST_F(BatchRun, ClosedStderrDoesNotStopTheRun) {
    std::vector<std::string> args = {"-q"};
    for (int i = 0; i < 6; ++i) {
        Write("good" + std::to_string(i) + ".bmp", 3, 3, std::vector<TColor>(9, RGB(4, 5, 6)));
        std::ofstream(Path("bad" + std::to_string(i) + ".bmp")) << "not a picture";
        args.push_back(Path("bad" + std::to_string(i) + ".bmp"));
        args.push_back(Path("good" + std::to_string(i) + ".bmp"));
    }
    args.push_back("--out-dir");
    args.push_back(Path("o"));
    // The pipe's reader is gone before the program starts, so every error line hits it.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // fork and execv are used instead of the shell so stderr can be the pipe's write end directly;
    // the child exits 127 only when execv fails.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDERR_FILENO);
        std::vector<char*> argv = {const_cast<char*>(VITRANE_BATCH_BIN)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(VITRANE_BATCH_BIN, argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A death by SIGPIPE would show here as a signal instead of an exit.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);  // the failures still show in the status
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(fs::exists(Path("o/good" + std::to_string(i) + ".bmp")));
    EXPECT_FALSE(AnyTemporary());
}

// Parameterised over the three signals the header names.
class BatchSignal : public BatchRun, public ::testing::WithParamInterface<int> {};

TEST_P(BatchSignal, LeavesOnlyCompleteOutputs) {
    // The signal is sent while a temporary exists; the stream tests cover every step exactly.
    std::vector<std::string> args = {"-q", "-j", "2", "--format", "png"};
    for (int i = 0; i < 8; ++i) {
        // Eight 700x700 inputs with --format png make each write long enough for a .part file to
        // be seen.
        Write("in" + std::to_string(i) + ".bmp", 700, 700,
              std::vector<TColor>(490000, RGB(i, 9, 9)));
        args.push_back(Path("in" + std::to_string(i) + ".bmp"));
    }
    args.push_back("--out-dir");
    args.push_back(Path("o"));
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv = {const_cast<char*>(VITRANE_BATCH_BIN)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(VITRANE_BATCH_BIN, argv.data());
        ::_exit(127);
    }
    // Polls every 200 microseconds for up to 30 seconds, then sends the signal at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!AnyTemporary() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const bool sawTemporary = AnyTemporary();
    ::kill(pid, GetParam());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A temporary that was never seen, or a run that finished first, cannot test the signal, so
    // the test is skipped instead of failed.
    if (!sawTemporary) GTEST_SKIP() << "the run ended before a temporary was seen";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) GTEST_SKIP() << "finished first";
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 128 plus the signal number means the program caught the signal and exited by
    // itself instead of being killed.
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
    EXPECT_FALSE(AnyTemporary());
    // Whatever outputs did appear must each load in full at the source width.
    for (const auto& e : fs::directory_iterator(Path("o"))) {
        TBitmap b;
        EXPECT_EQ(LoadPicture(b, e.path().string()), kLoadOk);  // complete, or it would throw
        EXPECT_EQ(b.GetWidth(), 700);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// The out-dir overlaps the inputs in three ways: the inputs' own folder, a folder whose link
// points at b.bmp, and the folder given with a trailing '.'. Each must be refused with status 2.
TEST_F(BatchRun, OutDirOverTheInputsIsRefusedBeforeAnyWork) {
    Write("a.bmp", 2, 2, {G, G, G, G});
    Write("b.bmp", 2, 2, {G, G, G, G});
    // Both inputs were written the same way, so one snapshot checks both.
    const std::string before = Slurp("a.bmp");
    fs::create_directories(Path("links"));
    fs::create_symlink("../b.bmp", Path("links/b.bmp"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-p", "50", Path("a.bmp"), Path("b.bmp"), "--out-dir",
                                   FDir.string()},
          std::vector<std::string>{"-p", "50", Path("a.bmp"), Path("b.bmp"), "--out-dir",
                                   Path("links")},
          std::vector<std::string>{"-p", "50", Path("a.bmp"), "--out-dir", Path(".")}}) {
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 2) << args[4];
        EXPECT_NE(r.err.find(" would be replaced by its own output "), std::string::npos) << r.err;
    }
    EXPECT_EQ(Slurp("a.bmp"), before);
    EXPECT_EQ(Slurp("b.bmp"), before);
    // The link in links is still a link, not replaced by an output.
    EXPECT_TRUE(fs::is_symlink(Path("links/b.bmp")));
}

// The output name is a link to a file with mode 04750. After the run the link must remain, its
// target must hold the new picture, and the mode must be 0750: the permission bits stay and the
// setuid bit is dropped.
TEST_F(BatchRun, ReplacedOutputsKeepLinksAndPlainModes) {
    Write("a.bmp", 2, 2, {Blue, Blue, Blue, Blue});
    fs::create_directories(Path("real"));
    std::ofstream(Path("real/out.bmp")) << "old";
    ::chmod(Path("real/out.bmp").c_str(), 04750);
    fs::create_symlink("real/out.bmp", Path("out.bmp"));
    RunResult r = Run({Path("a.bmp"), Path("out.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(Path("out.bmp")));
    int w = 0, h = 0;
    EXPECT_EQ(Read("real/out.bmp", w, h), std::vector<TColor>(4, Blue));
    struct stat st {};
    ASSERT_EQ(::stat(Path("real/out.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // New files follow the umask.
    r = Run({Path("a.bmp"), Path("new.bmp")}, "umask 077;");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(::stat(Path("new.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(BatchRun, WriteProtectedOutputIsLeftAlone) {
    // Without setpriv, a test run as root could not stop root from writing the file.
    if (std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "setpriv is missing: cannot run as an unprivileged user";
    Write("a.bmp", 2, 2, {Blue, Blue, Blue, Blue});
    std::ofstream(Path("locked.bmp")) << "keep";
    ::chmod(Path("locked.bmp").c_str(), 0644);  // root's, not writable by nobody
    fs::permissions(FDir, fs::perms::all);      // the folder is, so only the check stops it
    ::chmod(Path("a.bmp").c_str(), 0644);
    // As root, setpriv runs the program under uid and gid 65534 with no groups; otherwise the test
    // already runs unprivileged and makes the file read-only itself below.
    const std::string asNobody =
        ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    if (::geteuid() != 0) ::chmod(Path("locked.bmp").c_str(), 0444);
    const RunResult r = Run({Path("a.bmp"), Path("locked.bmp")}, asNobody);
    EXPECT_EQ(r.status, 1);
    // The line names the input first, then the output that could not be created; the old contents
    // and no temporary remain.
    EXPECT_EQ(r.err, Path("a.bmp") + ": Cannot create file \"" + Path("locked.bmp") +
                         "\". Permission denied\n");
    EXPECT_EQ(Slurp("locked.bmp"), "keep");
    EXPECT_FALSE(AnyTemporary());

    // An out-dir below a folder the user may not enter is a failed run, not a usage error.
    if (asNobody.empty()) return;  // the folder would be the user's own
    // The private folder is the test user's own with mode 0700, so the other user cannot create
    // private/out inside it.
    fs::create_directories(Path("private"));
    fs::permissions(Path("private"), fs::perms::owner_all);
    const RunResult denied = Run({Path("a.bmp"), "--out-dir", Path("private/out")}, asNobody);
    EXPECT_EQ(denied.status, 1);
    EXPECT_EQ(denied.err, Path("private/out") + ": cannot create the folder: Permission denied\n");
}

TEST_F(BatchRun, FilesFromListsWorkLikeCommandLineNames) {
    // A space and non-ASCII characters in the names show that each line is taken whole as one
    // name.
    const std::vector<std::string> names = {"a b.bmp", "日本.bmp", "c.bmp"};
    for (std::size_t i = 0; i < names.size(); ++i)
        Write(names[i], 2, 1, {RGB(static_cast<int>(i), 0, 0), G});
    // The empty line is skipped, so the missing file is the only error and its line starts stderr.
    std::ofstream(Path("lines.txt")) << Path(names[0]) << "\n\n"
                                     << Path(names[1]) << "\n"
                                     << Path("missing.bmp") << "\n";
    RunResult r = Run({"--files-from", Path("lines.txt"), "--out-dir", Path("o1")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find(Path("missing.bmp") + ": Cannot open file"), 0u) << r.err;
    EXPECT_TRUE(fs::exists(Path("o1/a b.bmp")));
    EXPECT_TRUE(fs::exists(Path("o1/日本.bmp")));

    // NUL-separated from standard input, beside a name on the command line.
    std::string nul = Path(names[1]) + '\0' + Path(names[2]) + '\0';
    std::ofstream(Path("nul.bin"), std::ios::binary) << nul;
    // -0 with "-" reads NUL-separated names from standard input, fed from nul.bin by redirection.
    // The name on the command line is added, so all three outputs appear.
    r = Run({"-0", "--files-from", "-", Path(names[0]), "--out-dir", Path("o2")}, "",
            "<" + Quote(Path("nul.bin")));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& n : names) EXPECT_TRUE(fs::exists(Path("o2/" + n))) << n;

    // The collision check sees the list; an empty list is a usage error.
    std::ofstream(Path("twice.txt")) << Path(names[0]) << "\n" << Path(names[0]) << "\n";
    // The same name twice in a list gives two jobs with one output, so the collision check refuses
    // the run with status 2.
    r = Run({"--files-from", Path("twice.txt"), "--out-dir", Path("o3")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would both write"), std::string::npos) << r.err;
    // The list holds only empty lines, so no names remain; that is a usage error, and neither
    // refused run creates o3.
    std::ofstream(Path("empty.txt")) << "\n\n";
    r = Run({"--files-from", Path("empty.txt"), "--out-dir", Path("o3")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no input files"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("o3")));
}

TEST_F(BatchRun, OutputsAreTheSameBytesWhateverTheJobCount) {
    // One picture large enough that the PNG writer deflates it in several blocks.
    std::vector<TColor> noise(800 * 500);
    std::uint32_t x = 12345;
    for (auto& c : noise) {
        // A linear congruential generator with fixed seed 12345 gives the same noise on every test
        // run; a pixel is key when (x >> 16) % 5 is 0.
        x = x * 1103515245u + 12345u;
        c = (x >> 16) % 5 == 0 ? G : RGB((x >> 8) & 0xFF, (x >> 16) & 0xFF, (x >> 24) & 0xFF);
    }
    Write("large.bmp", 800, 500, noise);
    Write("small.bmp", 3, 2, {G, Blue, G, Blue, G, Blue});
    for (const std::string format : {"png", "jpg", "bmp"}) {
        std::string first;
        for (const std::string jobs : {"1", "2", "4"}) {
            const std::string out = "o" + format + jobs;
            const RunResult r = Run({"-j", jobs, "-p", "70", "--format", format, Path("large.bmp"),
                                     Path("small.bmp"), "--out-dir", Path(out)});
            ASSERT_EQ(r.status, 0) << r.err;
            // Both outputs are joined so that one comparison covers both files.
            const std::string bytes =
                Slurp(out + "/large." + format) + Slurp(out + "/small." + format);
            // The -j 1 run sets the reference bytes that the -j 2 and -j 4 runs must match.
            if (first.empty()) first = bytes;
            EXPECT_EQ(bytes, first) << format << " with -j " << jobs;
        }
    }
}

// With --skip-existing the hand-written o/a.bmp, which is not even a picture, is kept while
// o/b.bmp is made; the second run, without the flag, writes o/a.bmp anew.
TEST_F(BatchRun, SkipExistingLeavesFinishedOutputs) {
    Write("a.bmp", 2, 2, {Blue, Blue, Blue, Blue});
    Write("b.bmp", 2, 2, {Blue, Blue, Blue, Blue});
    fs::create_directories(Path("o"));
    std::ofstream(Path("o/a.bmp")) << "finished earlier";
    RunResult r = Run({"--skip-existing", Path("a.bmp"), Path("b.bmp"), "--out-dir", Path("o")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp("o/a.bmp"), "finished earlier");
    int w = 0, h = 0;
    EXPECT_EQ(Read("o/b.bmp", w, h), std::vector<TColor>(4, Blue));
    r = Run({Path("a.bmp"), Path("b.bmp"), "--out-dir", Path("o")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("o/a.bmp", w, h), std::vector<TColor>(4, Blue));  // without it: replaced
}

// PlanThreads splits a thread budget between parallel jobs and threads inside each job. Each case
// gives -j (0 means the core count), the file count, the cores, and the expected split; for
// example, 3 files on 8 cores gives 3 jobs of 8 / 3 = 2 threads, 6 in all.
TEST(BatchOptions, JobsTimesThreadsPerJobStayWithinTheBudget) {
    const struct {
        int JobsOption;
        std::size_t Files;
        int Cores, Jobs, ThreadsPerJob;
    } cases[] = {
        {0, 200, 2, 2, 1},  // many files: one job per core, no helpers
        {0, 1, 8, 1, 8},    // one file gets every core
        {0, 3, 8, 3, 2},    // what three jobs leave is shared out whole
        {4, 1, 2, 1, 4},    // -j is the budget, not the cores
        {1, 50, 16, 1, 1},  // -j 1: one thread in all
        {0, 5, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("-j " + std::to_string(c.JobsOption) + ", " + std::to_string(c.Files) +
                     " files, " + std::to_string(c.Cores) + " cores");
        const TThreadPlan plan = PlanThreads(c.JobsOption, c.Files, c.Cores);
        EXPECT_EQ(plan.Jobs, c.Jobs);
        EXPECT_EQ(plan.ThreadsPerJob, c.ThreadsPerJob);
    }
}

TEST(BatchOptions, FileListsAndEscapes) {
    // Newline splitting drops the empty name between the two newlines and keeps the space inside
    // "b c".
    EXPECT_EQ(SplitFileList("a\n\nb c\n", false), (std::vector<std::string>{"a", "b c"}));
    // The explicit length 7 keeps the NULs inside the string. NUL splitting keeps the newline in
    // "a\nb" and drops the empty name between the two trailing NULs.
    EXPECT_EQ(SplitFileList(std::string("a\nb\0c\0\0", 7), true),
              (std::vector<std::string>{"a\nb", "c"}));
    // DEL (0x7F) is escaped with upper-case hex digits, while the UTF-8 bytes of the non-ASCII
    // text pass unchanged.
    EXPECT_EQ(EscapeControls("a\nb\tc\r\x01\x7f日本"), "a\\nb\\tc\\r\\x01\\x7F日本");
}

TEST(BatchOptions, ColoursAndDefaults) {
    EXPECT_EQ(ParseColour("FF0000"), RGB(255, 0, 0));
    EXPECT_EQ(ParseColour("#00ff7f"), RGB(0, 255, 127));
    EXPECT_THROW(ParseColour("#0000"), EUsage);
    // With only two names given, every colour and size option keeps its default.
    const TBatchOptions o = ParseArguments({"in.png", "out.png"});
    EXPECT_EQ(o.Transparent, RGB(0, 255, 0));
    EXPECT_EQ(o.Background, RGB(0, 255, 0));
    EXPECT_EQ(o.Percent, 100);
    // At 100 % with no width or height, the target is the source size itself.
    const TTargetSize t = BatchTarget(o, 640, 480);
    EXPECT_EQ(t.Width, 640);
    EXPECT_EQ(t.Height, 480);
}
}  // namespace
