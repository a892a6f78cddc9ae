// The chunk walk does work in proportion to the file: a small picture followed by a flood of
// tiny chunks must neither copy what earlier chunks left behind nor go back to the stream for
// every chunk. Measured in heap bytes requested and stream calls, so a quadratic walk fails
// however fast the machine is.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "AllocCount.h"
#include "ZudPng.h"
#include "support/PngBytes.h"

namespace {
constexpr int kChunks = 10000;

// A plain stream over bytes that counts what the decoder asks of it.
class TCountingStream : public TBytesStream {
  public:
    using TBytesStream::TBytesStream;
    std::int64_t Read(void* buffer, std::int64_t count) override {
        ++FReads;
        const std::int64_t n = TBytesStream::Read(buffer, count);
        FBytesRead += n;
        return n;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        if (offset != 0 || origin != TSeekOrigin::soCurrent) ++FSeeks;
        return TBytesStream::Seek(offset, origin);
    }
    std::int64_t FReads = 0, FSeeks = 0, FBytesRead = 0;
};

TBytes GrayRows() {
    TBytes rows;
    for (int y = 0; y < 8; ++y) {
        rows.push_back(0);
        for (int x = 0; x < 8; ++x) rows.push_back(static_cast<std::uint8_t>(x * 30 + y));
    }
    return rows;
}

struct TFlood {
    const char* Name;
    // Where the flood goes: before the header, between header and image data, inside the
    // image data (between its first and second half), or after it.
    enum { BeforeHeader, BeforeImage, InsideImage, AfterImage } Where;
    const char* Type;
    TBytes Data;
    std::size_t CommentSize;  // what the flood leaves in Comment
};

void PrintTo(const TFlood& f, std::ostream* os) {
    *os << f.Name;
}

TBytes Build(const TFlood& f) {
    PngBytes p;
    auto flood = [&] {
        for (int i = 0; i < kChunks; ++i) p.Chunk(f.Type, f.Data);
    };
    if (f.Where == TFlood::BeforeHeader) flood();
    p.Ihdr(8, 8, 8, 0);
    if (f.Where == TFlood::BeforeImage) flood();
    const TBytes z = Zlib(GrayRows());
    const std::size_t half = z.size() / 2;
    if (f.Where == TFlood::InsideImage) {
        p.Chunk("IDAT", TBytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(half)));
        flood();
        p.Chunk("IDAT", TBytes(z.begin() + static_cast<std::ptrdiff_t>(half), z.end()));
    } else {
        p.Chunk("IDAT", z);
    }
    if (f.Where == TFlood::AfterImage) flood();
    return p.Iend().Bytes();
}

class ChunkFlood : public testing::TestWithParam<TFlood> {};

TEST_P(ChunkFlood, CostsWorkInProportionToTheFile) {
    const TFlood& f = GetParam();
    const TBytes bytes = Build(f);
    const auto size = static_cast<std::uint64_t>(bytes.size());
    for (bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "memory");
        TMemoryStream memory;
        memory.Write(bytes.data(), static_cast<std::int64_t>(size));
        memory.SetPosition(0);
        TCountingStream counting(bytes.data(), static_cast<std::int64_t>(size));
        TZUDPNG png;
        std::uint64_t heap = 0;
        {
            TAllocCount count;
            if (buffered)
                png.LoadFromStream(counting);
            else
                png.LoadFromStream(memory);
            heap = count.Bytes();
        }
        ASSERT_EQ(png.GetWidth(), 8);
        ASSERT_EQ(png.GetHeight(), 8);
        EXPECT_EQ(png.Bitmap().ScanLine(7)[7], 7 * 30 + 7);
        EXPECT_EQ(png.Comment.size(), f.CommentSize);
        // Fixed buffers (read buffer, staging rows, bitmaps) plus a few times the file; a walk
        // that rebuilds its text per chunk asks for hundreds of megabytes here.
        EXPECT_LE(heap, (1u << 20) + 8 * size) << "file of " << size << " bytes";
        if (buffered) {
            EXPECT_LE(counting.FBytesRead, static_cast<std::int64_t>(size));
            EXPECT_LE(counting.FReads, 4 + static_cast<std::int64_t>(size) / 32768);
            EXPECT_LE(counting.FSeeks, 4);
        }
    }
}

constexpr std::size_t kTextEach = 5;  // "a" CR LF (empty text) CR LF
const std::size_t kTextComment = kChunks * kTextEach + (kChunks - 1) * 2;

INSTANTIATE_TEST_SUITE_P(
    ChunkWalk, ChunkFlood,
    testing::Values(
        TFlood{"EmptyTextAfterImage", TFlood::AfterImage, "tEXt", {'a', 0}, kTextComment},
        TFlood{"EmptyTextBeforeHeader", TFlood::BeforeHeader, "tEXt", {'a', 0}, kTextComment},
        TFlood{"ZeroLengthText", TFlood::BeforeImage, "tEXt", {}, 0},
        TFlood{"UnknownChunk", TFlood::BeforeImage, "ruSt", {1, 2}, 0},
        TFlood{"LateBackground", TFlood::AfterImage, "bKGD", {0, 9}, 0},
        TFlood{"SkippedImageData", TFlood::AfterImage, "IDAT", {1, 2, 3}, 0},
        TFlood{"ZeroLengthImageData", TFlood::InsideImage, "IDAT", {}, 0}),
    [](const testing::TestParamInfo<TFlood>& p) { return std::string(p.param.Name); });
}  // namespace
