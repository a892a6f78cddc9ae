// The deflate glue with its block-parallel path: streams too short to fill a block come out as
// zlib alone writes them; longer ones are valid zlib streams that do not depend on the number
// of workers, keep matches across the cuts, and reach the callback in full buffers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "DeflateBlocks.h"
#include "ThreadBudget.h"
#include "ZlibDeflate.h"
#include "ZudPng.h"
#include "support/EncoderOracle.h"
#include "support/PngBytes.h"
#include "support/ProcessThreads.h"

namespace {
constexpr std::size_t kBlock = TDeflateBlocks::kBlockBytes;

// Compressible but not trivial: runs of noise that repeat at varying distances, some of them
// further back than a block boundary.
TBytes SampleData(std::size_t size, unsigned seed = 1) {
    std::mt19937 rng(seed);
    TBytes data(size);
    for (std::size_t i = 0; i < size;) {
        const std::size_t run = std::min<std::size_t>(size - i, 64 + rng() % 2000);
        const std::size_t back = 1 + rng() % 30000;
        const bool copy = i > back && rng() % 3 != 0;
        for (std::size_t k = 0; k < run; ++k, ++i)
            data[i] = copy ? data[i - back] : static_cast<std::uint8_t>(rng() % 23);
    }
    return data;
}

struct TDeflated {
    TBytes Stream;
    std::vector<std::size_t> Pieces;  // sizes of the buffers the callback was handed
};

// Feeds data to the glue in rows of `row` bytes, as the encoder does.
TDeflated DeflateThroughGlue(const TBytes& data, int level, int bufferSize = 8192,
                             std::size_t row = 6001) {
    TDeflated out;
    TZUDZLIBDeflate deflater(
        nullptr,
        [&out](TZUDZLIBInfo& i) {
            const std::size_t used = static_cast<std::size_t>(i.bufferSize) - i.stream.avail_out;
            out.Stream.insert(out.Stream.end(), i.buffer, i.buffer + used);
            out.Pieces.push_back(used);
            return 0;
        },
        level, bufferSize);
    EXPECT_TRUE(deflater.Ready());
    for (std::size_t at = 0; at < data.size(); at += row) {
        const std::size_t n = std::min(row, data.size() - at);
        EXPECT_GE(deflater.ZLIBEncode(std::span<const std::uint8_t>(data.data() + at, n)), 0);
    }
    EXPECT_EQ(deflater.ZLIBEncodeFlush(), 0);
    return out;
}

TBytes RunBlocks(const TBytes& data, int level, int workers) {
    TBytes out;
    TDeflateBlocks blocks(level, workers, [&out](std::span<const std::uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return 0;
    });
    std::size_t at = 0;
    for (; data.size() - at >= kBlock; at += kBlock)
        EXPECT_EQ(blocks.Push(TBytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                     data.begin() + static_cast<std::ptrdiff_t>(at + kBlock)),
                              false),
                  0);
    EXPECT_EQ(blocks.Push(TBytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.end()), true),
              0);
    EXPECT_EQ(blocks.Finish(), 0);
    return out;
}
}  // namespace

TEST(DeflateGlue, StreamsShorterThanABlockAreZlibsOwnBytes) {
    for (const int level : {-1, 0, 1, 6, 9}) {
        for (const std::size_t size :
             {std::size_t{0}, std::size_t{1}, std::size_t{70000}, kBlock - 1}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(size) + " bytes");
            const TBytes data = SampleData(size);
            const TBytes stream = DeflateThroughGlue(data, level).Stream;
            // Stored blocks (level 0) are cut where the output buffer fills, so only their
            // contents can be compared.
            if (level != 0) {
                EXPECT_EQ(stream, Zlib(data, level));
            }
            EXPECT_EQ(oracle::InflateStream(stream), data);
        }
    }
}

TEST(DeflateGlue, LongStreamsRoundTripInFullBuffers) {
    const struct {
        std::size_t Size;
        int Level;
    } cases[] = {{kBlock, 6},         {kBlock + 1, 6},     {2 * kBlock, -1},
                 {3 * kBlock - 7, 1}, {2 * kBlock + 5, 9}, {2 * kBlock + 100, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.Level) + ", " + std::to_string(c.Size) + " bytes");
        const TBytes data = SampleData(c.Size, static_cast<unsigned>(c.Size));
        const int bufferSize = 5000;
        const TDeflated out = DeflateThroughGlue(data, c.Level, bufferSize);
        EXPECT_EQ(oracle::InflateStream(out.Stream), data);
        // zlib would open the stream with the same two bytes.
        const TBytes reference = Zlib(SampleData(100), c.Level);
        ASSERT_GE(out.Stream.size(), 2u);
        EXPECT_EQ(out.Stream[0], reference[0]);
        EXPECT_EQ(out.Stream[1], reference[1]);
        ASSERT_FALSE(out.Pieces.empty());
        for (std::size_t i = 0; i + 1 < out.Pieces.size(); ++i)
            ASSERT_EQ(out.Pieces[i], static_cast<std::size_t>(bufferSize)) << "buffer " << i;
        EXPECT_GT(out.Pieces.back(), 0u);
    }
}

TEST(DeflateGlue, TheBytesDoNotDependOnTheWorkers) {
    const TBytes data = SampleData(3 * kBlock + 12345, 9);
    const TBytes one = RunBlocks(data, 6, 1);
    EXPECT_EQ(RunBlocks(data, 6, 2), one);
    EXPECT_EQ(RunBlocks(data, 6, 5), one);
    EXPECT_EQ(oracle::InflateStream(one), data);
    // And the glue, which picks its own number of workers, writes the same.
    EXPECT_EQ(DeflateThroughGlue(data, 6).Stream, one);
}

TEST(DeflateGlue, WorkersStayWithinTheCallersThreadBudget) {
    const TBytes data = SampleData(4 * kBlock, 5);
    const struct { int Budget, Workers; } cases[] = {{1, 1}, {3, 3}, {20, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE("budget " + std::to_string(c.Budget));
        const TThreadBudgetScope budget(c.Budget);
        const int before = ProcessThreads();
        ASSERT_GT(before, 0);
        int most = before;
        TBytes stream;
        // The callback runs on this thread while the workers are alive.
        TZUDZLIBDeflate deflater(
            nullptr,
            [&](TZUDZLIBInfo& i) {
                most = std::max(most, ProcessThreads());
                const std::size_t used =
                    static_cast<std::size_t>(i.bufferSize) - i.stream.avail_out;
                stream.insert(stream.end(), i.buffer, i.buffer + used);
                return 0;
            },
            6, 8192);
        ASSERT_TRUE(deflater.Ready());
        ASSERT_GE(deflater.ZLIBEncode(data), 0);
        ASSERT_EQ(deflater.ZLIBEncodeFlush(), 0);
        EXPECT_EQ(most - before, c.Workers);
        EXPECT_EQ(oracle::InflateStream(stream), data);
    }
}

TEST(DeflateGlue, MatchesReachAcrossTheCuts) {
    // One 20 KiB stretch of noise repeated: a single stream stores it once; blocks that did not
    // see the end of the block before would each store it again.
    std::mt19937 rng(3);
    TBytes pattern(20000);
    for (auto& b : pattern) b = static_cast<std::uint8_t>(rng());
    TBytes data;
    while (data.size() < 4 * kBlock) data.insert(data.end(), pattern.begin(), pattern.end());
    const std::size_t single = Zlib(data, 6).size();
    const TBytes blocks = DeflateThroughGlue(data, 6).Stream;
    EXPECT_EQ(oracle::InflateStream(blocks), data);
    EXPECT_LT(blocks.size(), single + 1000) << "single stream: " << single;
}

TEST(DeflateGlue, AStopOrAFailureFromTheCallbackEndsTheStream) {
    const TBytes data = SampleData(3 * kBlock, 4);
    {
        int calls = 0;
        TDeflateBlocks blocks(
            6, 2, [&calls](std::span<const std::uint8_t>) { return ++calls == 2 ? 7 : 0; });
        int answer = 0;
        for (int i = 0; i < 3 && answer == 0; ++i)
            answer = blocks.Push(TBytes(data.begin(), data.begin() + kBlock), i == 2);
        if (answer == 0) answer = blocks.Finish();
        EXPECT_EQ(answer, 7);
    }
    {
        TDeflateBlocks blocks(6, 2, [](std::span<const std::uint8_t> bytes) -> int {
            if (bytes.size() > 2) throw std::runtime_error("disk full");
            return 0;
        });
        EXPECT_THROW(
            {
                for (int i = 0; i < 3; ++i)
                    blocks.Push(TBytes(data.begin(), data.begin() + kBlock), i == 2);
                blocks.Finish();
            },
            std::runtime_error);
    }  // the workers are stopped and joined here, with blocks still queued
    {
        TDeflateBlocks blocks(42, 2, [](std::span<const std::uint8_t>) { return 0; });
        int answer = blocks.Push(TBytes(data.begin(), data.begin() + kBlock), true);
        if (answer == 0) answer = blocks.Finish();
        EXPECT_EQ(answer, -1) << "a level zlib refuses";
    }
}

TEST(DeflateGlue, ALargePictureSavesAndDecodes) {
    // 1500 x 400 at 32 bits is written as 2.4 MB of RGB rows: three blocks.
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf32bit);
    bitmap.SetSize(1500, 400);
    std::mt19937 rng(5);
    for (int y = 0; y < bitmap.GetHeight(); ++y) {
        auto* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.GetWidth(); ++x) {
            const auto noise = static_cast<int>(rng() % 16);
            row[4 * x] = static_cast<std::uint8_t>(x + noise);
            row[4 * x + 1] = static_cast<std::uint8_t>(y * 2 + noise);
            row[4 * x + 2] = static_cast<std::uint8_t>((x ^ y) + noise);
            row[4 * x + 3] = 0;
        }
    }
    TZUDPNG png;
    png.Assign(&bitmap);
    TMemoryStream out;
    png.SaveToStream(out);
    const TBytes file = oracle::BytesOf(out);
    const auto decoded = oracle::DecodeWithLibpng(file);
    ASSERT_TRUE(decoded.Ok) << decoded.Message;
    EXPECT_EQ(decoded.Rgba, oracle::ExpectedRgba(bitmap, nullptr));
    const auto check = oracle::RunPngCheck(file);
    if (!check.Available) GTEST_SKIP() << "pngcheck is not installed; libpng's reading passed";
    EXPECT_TRUE(check.Ok) << check.Output;
}
