#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Streams.h"

namespace {
namespace fs = std::filesystem;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("vitrane-stream-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    std::size_t Count() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), {}));
    }
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.GetSize(), 6);
    EXPECT_EQ(s.GetPosition(), 6);
    s.Seek(-4, TSeekOrigin::soEnd);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 4);
    EXPECT_STREQ(buf, "cdef");
    s.SetPosition(1);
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
    EXPECT_THROW(TFileStream(dir.path.string(), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream((dir.path / "no/such/dir/x").string(), fmCreate), EFCreateError);
}

TEST(Streams, AtomicFileReplacesOnlyOnCommit) {
    TempDir dir;
    const fs::path target = dir.path / "out.bin";
    std::ofstream(target) << "old";
    {
        TAtomicFileStream s(target.string());
        s.WriteBuffer("new contents", 12);
        EXPECT_EQ(Slurp(target), "old");  // untouched until the commit
        EXPECT_EQ(dir.Count(), 2u);
    }
    EXPECT_EQ(Slurp(target), "old");  // abandoned: no partial file left
    EXPECT_EQ(dir.Count(), 1u);
    {
        TAtomicFileStream s(target.string());
        s.WriteBuffer("new contents", 12);
        s.Commit();
    }
    EXPECT_EQ(Slurp(target), "new contents");
    EXPECT_EQ(dir.Count(), 1u);
}

TEST(Streams, CopyFromMovesExactlyTheCount) {
    TMemoryStream a, b;
    a.WriteBuffer("0123456789", 10);
    a.SetPosition(2);
    EXPECT_EQ(b.CopyFrom(a, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Memory()), 5), "23456");
    EXPECT_THROW(b.CopyFrom(a, 10), EReadError);
}
}  // namespace
