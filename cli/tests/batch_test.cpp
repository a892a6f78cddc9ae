#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Batch.h"
#include "Bitmap.h"
#include "Workflow.h"

namespace {
namespace fs = std::filesystem;

struct RunResult {
    int status = -1;
    std::string err;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class BatchRun : public ::testing::Test {
  protected:
    void SetUp() override {
        FDir = fs::temp_directory_path() /
               ("vitrane-batch-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    std::string Path(const std::string& name) const { return (FDir / name).string(); }

    RunResult Run(const std::vector<std::string>& args) const {
        std::string cmd = Quote(VITRANE_BATCH_BIN);
        for (const auto& a : args) cmd += " " + Quote(a);
        const std::string errFile = Path("stderr.txt");
        cmd += " 2>" + Quote(errFile) + " >/dev/null";
        RunResult r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream in(errFile);
        r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fs::remove(errFile);
        return r;
    }

    // A picture of colours given top row first.
    void Write(const std::string& name, int w, int h, const std::vector<TColor>& colours) const {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(w, h);
        for (int i = 0; i < w * h; ++i)
            b.SetPixel(i % w, i / w, colours[static_cast<std::size_t>(i)]);
        ASSERT_EQ(SavePicture(b, Path(name)), TSaveResult::Saved);
    }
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
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(FDir))
            names.push_back(fs::relative(e.path(), FDir).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path FDir;
};

constexpr TColor G = RGB(0, 255, 0);
constexpr TColor Blue = RGB(0, 0, 255);

TEST_F(BatchRun, DefaultColoursAtFullSizeGiveTheInputBack) {
    std::vector<TColor> colours;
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
    RunResult r =
        Run({"-p", "50", "-t", "00FF00", "-b", "#0000ff", Path("sprite.bmp"), Path("half.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    EXPECT_EQ(Read("half.bmp", w, h), (std::vector<TColor>{RGB(200, 0, 0), RGB(100, 0, 0)}));
    // Only key colour under a target pixel gives the background.
    Write("keyonly.bmp", 4, 2, {G, G, RGB(10, 20, 30), G, G, G, G, G});
    r = Run({"--height", "1", "-b", "0000FF", Path("keyonly.bmp"), Path("px.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("px.bmp", w, h), (std::vector<TColor>{Blue, RGB(10, 20, 30)}));
    EXPECT_EQ(w, 2);  // the width follows the height: 4 * (1/2)
}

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
    };
    for (const auto& args : cases) {
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(r.err.find("vitrane-batch: "), std::string::npos) << r.err;
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.bmp"}));
}

TEST_F(BatchRun, FailuresAreReportedPerFileAndLeaveNoOutput) {
    Write("good.bmp", 4, 2, std::vector<TColor>(8, RGB(1, 2, 3)));
    std::ofstream(Path("damaged.bmp"), std::ios::binary) << "BM\x10\x00 not really";
    std::ofstream(Path("picture.gif"), std::ios::binary) << "GIF89a";
    fs::create_directories(Path("out"));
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
    EXPECT_EQ(Files(),
              (std::vector<std::string>{"damaged.bmp", "good.bmp", "out", "out/damaged.bmp",
                                        "out/good.bmp", "picture.gif"}));
}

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
    RunResult r = Run({Path("a.bmp"), Path("sub/a.BMP"), "--out-dir", Path("o")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would both write"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("o")));
    r = Run({Path("sub/a.BMP"), "--out-dir", Path("o")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(Path("o/a.bmp")));  // the input's extension, lower case
}

TEST(BatchOptions, ColoursAndDefaults) {
    EXPECT_EQ(ParseColour("FF0000"), RGB(255, 0, 0));
    EXPECT_EQ(ParseColour("#00ff7f"), RGB(0, 255, 127));
    EXPECT_THROW(ParseColour("#0000"), EUsage);
    const TBatchOptions o = ParseArguments({"in.png", "out.png"});
    EXPECT_EQ(o.Transparent, RGB(0, 255, 0));
    EXPECT_EQ(o.Background, RGB(0, 255, 0));
    EXPECT_EQ(o.Percent, 100);
    const TTargetSize t = BatchTarget(o, 640, 480);
    EXPECT_EQ(t.Width, 640);
    EXPECT_EQ(t.Height, 480);
}
}  // namespace
