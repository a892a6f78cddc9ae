/*
 * Tests memory and file streams, then the atomic file stream, which writes to a temporary beside
 * the target and replaces the target only on Commit. TempDir gives each test a per-process folder
 * that is removed afterwards. Parts finds leftover temporaries by their .part extension. Modes
 * reads permission bits without following links, and RunAsUser forks a child that drops root so
 * that permission checks apply. The signal cases fork a child whose step hook raises a signal at
 * one chosen atomic step. The parent then checks that no temporary survived and that the target
 * holds either the old contents or all of the new ones.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Streams.h"

namespace {
namespace fs = std::filesystem;

struct TempDir {
    // Named by process id, so parallel test processes do not share a folder.
    fs::path path = fs::temp_directory_path() / ("vitrane-stream-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    std::size_t Count() const {
        // Counts only direct entries, so a temporary sitting beside a target shows as one extra
        // entry.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), {}));
    }
    // Every temporary, in any folder below.
    std::vector<std::string> Parts() const {
        std::vector<std::string> parts;
        for (const auto& e : fs::recursive_directory_iterator(path))
            if (e.path().extension() == ".part") parts.push_back(e.path().string());
        return parts;
    }
};

std::string Modes(const fs::path& p) {
    struct stat st {};
    // lstat reports a symlink's own mode rather than its target's; any stat failure reads as
    // "missing".
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    char text[16];
    // Keeps the setuid, setgid and sticky bits as well as the permissions, as four octal digits
    // such as "0751".
    std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
    return text;
}

// Runs body in a child process that takes the uid and gid of nobody when the test runs as
// root (root passes every permission check); returns its exit status, or -1 when no such user
// can be had.
int RunAsUser(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Exit code 99 marks a failed user switch; the parent maps it, and any death by signal, to
        // -1.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 99) return -1;
    return WEXITSTATUS(status);
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads raw bytes up to end of file; a missing file yields an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.GetSize(), 6);
    EXPECT_EQ(s.GetPosition(), 6);
    // The position becomes 6 - 4 = 2, so Read returns the 4 bytes left rather than raising,
    // whereas ReadBuffer at 182 raises on a short read.
    s.Seek(-4, TSeekOrigin::soEnd);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 4);
    EXPECT_STREQ(buf, "cdef");
    s.SetPosition(1);
    // Writing inside the data overwrites in place; the size stays 6.
    s.WriteBuffer("XY", 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Memory()), 6), "aXYdef");
    s.SetPosition(5);
    try {
        s.ReadBuffer(buf, 2);
        FAIL() << "short read must raise";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
}

TEST(Streams, FileStreamsOpenCreateAndReportErrors) {
    TempDir dir;
    // A non-ASCII name with a space checks that the name reaches the file system unchanged.
    const std::string name = (dir.path / "日本語 の名前.bin").string();
    {
        TFileStream out(name, fmCreate);
        out.WriteBuffer("hello", 5);
    }
    TFileStream in(name, fmOpenRead);
    EXPECT_EQ(in.GetSize(), 5);
    char buf[5];
    in.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_THROW(in.ReadBuffer(buf, 1), EReadError);
    EXPECT_THROW(TFileStream((dir.path / "missing").string(), fmOpenRead), EFOpenError);
    // A folder fails to open for reading just as a missing file does.
    EXPECT_THROW(TFileStream(dir.path.string(), fmOpenRead), EFOpenError);
    // fmCreate makes no missing parent folders.
    EXPECT_THROW(TFileStream((dir.path / "no/such/dir/x").string(), fmCreate), EFCreateError);
}

TEST(Streams, OnlyRegularFilesAreOpenedForReading) {
    // A FIFO without a writer would block open() for ever; a device is no picture either.
    TempDir dir;
    const std::string fifo = (dir.path / "pipe.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, a character device and a folder must each raise EFOpenError whose message starts
    // with the quoted name and ". ", followed by the reason.
    for (const std::string& name : {fifo, std::string("/dev/zero"), dir.path.string()}) {
        try {
            TFileStream s(name, fmOpenRead);
            ADD_FAILURE() << name << " was opened";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + name + "\". ", 0), 0u)
                << e.what();
        }
    }
}

TEST(Streams, WriteErrorsNameTheFileAndTheReason) {
    // Opening /dev/full succeeds; only the write fails, and the message carries the system's
    // reason text.
    TFileStream full("/dev/full", fmCreate);
    try {
        full.WriteBuffer("abc", 3);
        FAIL() << "writing to a full device must raise";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Cannot write file \"/dev/full\". No space left on device");
    }
}

TEST(Streams, FilePositionFollowsReadsWritesAndSeeks) {
    TempDir dir;
    TFileStream f((dir.path / "p.bin").string(), fmCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.GetPosition(), 10);
    EXPECT_EQ(f.GetSize(), 10);
    f.SetPosition(3);
    char two[2];
    f.ReadBuffer(two, 2);
    EXPECT_EQ(std::string(two, 2), "34");
    EXPECT_EQ(f.GetPosition(), 5);
    // Seek returns the new absolute position, 10 - 1 = 9; after one byte is read the position is
    // 10, and -4 from there gives 6.
    EXPECT_EQ(f.Seek(-1, TSeekOrigin::soEnd), 9);
    f.ReadBuffer(two, 1);
    EXPECT_EQ(two[0], '9');
    EXPECT_EQ(f.Seek(-4, TSeekOrigin::soCurrent), 6);
    f.ReadBuffer(two, 2);
    EXPECT_EQ(std::string(two, 2), "67");
}

TEST(Streams, AtomicFileReplacesOnlyOnCommit) {
    TempDir dir;
    const fs::path target = dir.path / "out.bin";
    std::ofstream(target) << "old";
    {
        TAtomicFileStream s(target.string());
        s.WriteBuffer("new contents", 12);
        EXPECT_EQ(Slurp(target), "old");  // untouched until the commit
        // Two entries: the old target and the stream's temporary, in the same folder.
        EXPECT_EQ(dir.Count(), 2u);
    }
    // Destroying the stream without Commit discards the temporary and leaves the target alone.
    EXPECT_EQ(Slurp(target), "old");  // abandoned: no partial file left
    EXPECT_EQ(dir.Count(), 1u);
    {
        TAtomicFileStream s(target.string());
        s.WriteBuffer("new contents", 12);
        s.Commit();
    }
    EXPECT_EQ(Slurp(target), "new contents");
    // The commit moved the temporary over the target, so only one entry remains.
    EXPECT_EQ(dir.Count(), 1u);
}

TEST(Streams, AtomicFileTakesAnyNameTheFileSystemTakes) {
    // The temporary's name is longer than the target's; at the name limit it must be cut.
    TempDir dir;
    std::string japanese;
    // U+3042 takes three bytes in UTF-8, so 85 of them make 255 bytes.
    for (int i = 0; i < 85; ++i) japanese += "\u3042";  // 255 bytes
    for (const std::string& name :
         {std::string(242, 'a'), std::string(251, 'b') + ".png", japanese}) {
        const fs::path target = dir.path / name;
        {
            TAtomicFileStream s(target.string());
            s.WriteBuffer("x", 1);
            s.Commit();
        }
        EXPECT_EQ(Slurp(target), "x") << name.size();
    }
    EXPECT_EQ(dir.Count(), 3u);
}

TEST(Streams, AtomicFileWritesThroughSymlinksAndKeepsPlainModes) {
    TempDir dir;
    fs::create_directories(dir.path / "real");
    const fs::path target = dir.path / "real" / "target.png";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 06751);  // setuid and setgid must not pass to the new file
    fs::create_symlink("real/target.png", dir.path / "hop.png");
    // link.png points to hop.png, which points to real/target.png.
    fs::create_symlink(dir.path / "hop.png", dir.path / "link.png");  // absolute, two hops
    {
        TAtomicFileStream s((dir.path / "link.png").string());
        s.WriteBuffer("new", 3);
        s.Commit();
    }
    // Both links survive as links; only the file at the end of the chain is replaced.
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.png"));
    EXPECT_TRUE(fs::is_symlink(dir.path / "hop.png"));
    EXPECT_EQ(Slurp(target), "new");
    // The new file takes the old permission bits 0751 without setuid and setgid.
    EXPECT_EQ(Modes(target), "0751");
    // Parts searches subfolders, so a temporary left in real, beside the resolved target, would
    // also be found.
    EXPECT_TRUE(dir.Parts().empty());

    // A new file gets 0666 under the umask, whatever the folder holds.
    const mode_t old = ::umask(027);
    {
        TAtomicFileStream s((dir.path / "fresh.png").string());
        s.WriteBuffer("n", 1);
        s.Commit();
    }
    ::umask(old);
    // 0666 with umask 027 removed gives 0640.
    EXPECT_EQ(Modes(dir.path / "fresh.png"), "0640");

    // A link to something that is not a regular file is not replaced by one.
    fs::create_symlink("/dev/null", dir.path / "null.png");
    // Construction itself refuses a link that leads to a device, and the link is left in place.
    EXPECT_THROW(TAtomicFileStream((dir.path / "null.png").string()), EFCreateError);
    EXPECT_TRUE(fs::is_symlink(dir.path / "null.png"));
}

TEST(Streams, AtomicFileRefusesATargetTheUserMayNotWrite) {
    // The folder is writable, so a rename would succeed: the file's own mode must decide.
    TempDir dir;
    // The folder allows everyone to write, so only the file's own 0444 mode can stop the
    // replacement.
    fs::permissions(dir.path, fs::perms::all);
    const fs::path locked = dir.path / "locked.png";
    std::ofstream(locked) << "keep";
    ::chmod(locked.c_str(), 0444);
    // Returns 0 for the expected refusal, 1 if the stream opened, and 2 for any other message.
    const int status = RunAsUser([&] {
        try {
            TAtomicFileStream s(locked.string());
            return 1;
        } catch (const EFCreateError& e) {
            return std::string(e.what()) ==
                           "Cannot create file \"" + locked.string() + "\". Permission denied"
                       ? 0
                       : 2;
        }
    });
    if (status < 0) GTEST_SKIP() << "no unprivileged user (nobody) to run the check as";
    EXPECT_EQ(status, 0);
    // The refusal must leave the contents, the mode and the folder untouched.
    EXPECT_EQ(Slurp(locked), "keep");
    EXPECT_EQ(Modes(locked), "0444");
    EXPECT_TRUE(dir.Parts().empty());
}

TEST(Streams, DeferredSyncReportsFoldersItCouldNotSync) {
    TempDir dir;
    fs::create_directories(dir.path / "gone");
    // With deferral on, the folder of each committed file is queued for a later sync by
    // SyncDeferredFiles.
    SetDeferNewFileSync(true);
    {
        TAtomicFileStream s((dir.path / "gone" / "a.png").string());
        s.WriteBuffer("a", 1);
        s.Commit();
        TAtomicFileStream t((dir.path / "b.png").string());
        t.WriteBuffer("b", 1);
        t.Commit();
    }
    SetDeferNewFileSync(false);
    fs::remove_all(dir.path / "gone");
    // Removing gone makes its sync fail with ENOENT; the sync of dir itself succeeds, so only one
    // pair comes back.
    const auto failed = SyncDeferredFiles();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].first, (dir.path / "gone").string());
    EXPECT_EQ(failed[0].second, ENOENT);
    // Each call empties the queue, failed folders included.
    EXPECT_TRUE(SyncDeferredFiles().empty());  // nothing new since
}

// A signal at any step of an atomic stream's life, in a child whose handler does what the batch
// tool's does, leaves no temporary, and the target is either the old file or the whole new one.
struct TSignalCase {
    // The step at which the hook raises the signal.
    TAtomicStep step;
    int signal;
    bool otherThread;  // a second thread, so the signal can land beside the blocked one
};

// The hook and the handler are captureless lambdas, so the case reaches them through these
// globals.
TAtomicStep gSignalStep;
int gSignal;

class AtomicSignal : public ::testing::TestWithParam<TSignalCase> {};

TEST_P(AtomicSignal, LeavesNoTemporary) {
    const TSignalCase c = GetParam();
    TempDir dir;
    const fs::path target = dir.path / "out.png";
    std::ofstream(target) << "old";
    const std::string contents(200000, 'n');
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);  // a handler that waits for ever fails the case instead of hanging it
        struct sigaction action {};
        // _exit skips destructors, so RemovePendingTempFiles is the only cleanup; 128 + sig is the
        // status the parent expects.
        action.sa_handler = [](int sig) {
            RemovePendingTempFiles();
            ::_exit(128 + sig);
        };
        sigaction(c.signal, &action, nullptr);
        gSignalStep = c.step;
        gSignal = c.signal;
        // The hook clears itself before raising, so a later pass through the same step sends no
        // second signal.
        SetAtomicStepHook([](TAtomicStep step) {
            if (step != gSignalStep) return;
            SetAtomicStepHook(nullptr);
            ::kill(::getpid(), gSignal);
        });
        // The parked thread gives the signal another thread it may be delivered to.
        if (c.otherThread)
            std::thread([] {
                for (;;) ::pause();
            }).detach();
        {
            TAtomicFileStream s(target.string());
            s.WriteBuffer(contents.data(), 100000);
            s.WriteBuffer(contents.data() + 100000, 100000);
            s.Commit();
        }
        {
            // The stream abandoned here reaches the Discarding step.
            TAtomicFileStream abandoned((dir.path / "other.png").string());
            abandoned.WriteBuffer("partial", 7);
        }
        // A signal sent to the process may still be on its way to the other thread.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A clean exit 0 means no signal arrived, which fails the case.
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    EXPECT_TRUE(dir.Parts().empty()) << dir.Parts().front();
    const std::string now = Slurp(target);
    // The target is either untouched or holds all 200000 bytes, never a part.
    EXPECT_TRUE(now == "old" || now == contents) << now.size() << " bytes";
    // other.png did not exist before, so neither a discard nor a signal may leave it behind.
    EXPECT_FALSE(fs::exists(dir.path / "other.png"));
}

std::vector<TSignalCase> SignalCases() {
    std::vector<TSignalCase> cases;
    int n = 0;
    for (TAtomicStep step :
         {TAtomicStep::Creating, TAtomicStep::Created, TAtomicStep::Writing, TAtomicStep::Renaming,
          TAtomicStep::Renamed, TAtomicStep::Committed, TAtomicStep::Discarding})
        for (bool other : {false, true}) {
            // Signals rotate with n: cases 0, 1 and 2 get SIGINT, SIGTERM and SIGHUP, then the
            // cycle repeats across the 14 cases.
            const int sig = std::array{SIGINT, SIGTERM, SIGHUP}[static_cast<std::size_t>(n++ % 3)];
            cases.push_back({step, sig, other});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, AtomicSignal, ::testing::ValuesIn(SignalCases()),
                         [](const auto& param) {
                             // Gives names such as step3_sig15_twoThreads, built from the enum's
                             // integer value and the signal number.
                             return "step" + std::to_string(static_cast<int>(param.param.step)) +
                                    "_sig" + std::to_string(param.param.signal) +
                                    (param.param.otherThread ? "_twoThreads" : "_oneThread");
                         });

TEST(Streams, CopyFromMovesExactlyTheCount) {
    TMemoryStream a, b;
    a.WriteBuffer("0123456789", 10);
    a.SetPosition(2);
    // Copying starts at the source's position 2, so the 5 bytes are "23456", and the count copied
    // is returned.
    EXPECT_EQ(b.CopyFrom(a, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Memory()), 5), "23456");
    // Only 3 bytes remain after position 7, so asking for 10 raises instead of copying fewer.
    EXPECT_THROW(b.CopyFrom(a, 10), EReadError);
}
}  // namespace
