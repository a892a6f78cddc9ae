// The buffered input stream: byte-order readers, refills across the 64 KiB buffer, sticky end
// of data, MacBinary detection, the stream position left behind and the progress phases.
#include <gtest/gtest.h>

#include <functional>

#include "Adam7.h"
#include "ZudPngError.h"
#include "ZudReadStream.h"
#include "support/NotABitmap.h"

namespace {
// Runs a test body as the decoder's ReadStream, with the protected readers at hand.
class TProbe : public TZUDCustomReadStream {
  public:
    // Each test supplies its own Body; LoadFromStream ends up in ReadStream, so the lambda runs
    // with the stream already set up and can use the readers listed below.
    std::function<void(TProbe&)> Body;
    using TZUDCustomReadStream::DoCallBack;
    using TZUDCustomReadStream::EndCallBack;
    using TZUDCustomReadStream::Read1Byte;
    using TZUDCustomReadStream::ReadByte;
    using TZUDCustomReadStream::ReadDWord;
    using TZUDCustomReadStream::ReadMDword;
    using TZUDCustomReadStream::ReadMWord;
    using TZUDCustomReadStream::ReadSkipByte;
    using TZUDCustomReadStream::ReadWord;
    using TZUDCustomReadStream::SetCallBackParam;
    using TZUDCustomReadStream::StartCallBack;

  protected:
    // An empty Body reads nothing, which lets a test check only what LoadFromStream itself does
    // before and after the body.
    void ReadStream() override {
        if (Body) Body(*this);
    }
};

// Adding i >> 8 to i * 7 changes the byte sequence from one 256-byte block to the next, so a read
// from a wrong offset returns different bytes instead of an identical copy.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return v;
}

// The same body over a memory stream and over a plain stream (buffered path).
void BothModes(const std::vector<std::uint8_t>& data, const std::function<void(TProbe&)>& body,
               const std::function<void(TProbe&, TStream&)>& after = nullptr,
               std::int64_t startAt = 0) {
    // The memory pass feeds a TMemoryStream and the buffered pass a TBytesStream over the same
    // bytes, so one body checks that both input paths agree.
    for (bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "memory");
        TProbe probe;
        probe.Body = body;
        TBitmap bmp;
        TMemoryStream mem;
        mem.Write(data.data(), static_cast<std::int64_t>(data.size()));
        TBytesStream bytes(data.data(), static_cast<std::int64_t>(data.size()));
        TStream& s = buffered ? static_cast<TStream&>(bytes) : mem;
        // Sets both streams to startAt, so the memory stream does not begin wherever its Write
        // left it.
        s.SetPosition(startAt);
        probe.LoadFromStream(bmp, s);
        if (after) after(probe, s);
    }
}
}  // namespace

TEST(ReadStream, ByteOrders) {
    // The first four bytes are read big-endian as 13, and the next four little-endian as
    // 0x0D000000 = 218103808. 12 34 gives 0x1234 one way and 0x3412 the other, and FF FF FF FE
    // read big-endian and signed gives -2.
    BothModes({0, 0, 0, 0x0D, 0, 0, 0, 0x0D, 0x12, 0x34, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE, 1},
              [](TProbe& p) {
                  EXPECT_EQ(p.ReadMDword(), 13);
                  EXPECT_EQ(p.ReadDWord(), 218103808);
                  EXPECT_EQ(p.ReadMWord(), 0x1234);
                  EXPECT_EQ(p.ReadWord(), 0x3412);
                  EXPECT_EQ(p.ReadMDword(), -2);
                  EXPECT_EQ(p.Read1Byte(), 1);
                  // All 17 bytes have been read, yet Eof stays false: it is only set by a read
                  // that runs short.
                  EXPECT_FALSE(p.Eof());
              });
}

TEST(ReadStream, ValuesStraddlingRefillsReadCorrectly) {
    // 3 x 64 KiB + 10 bytes; 32-bit values read at every offset that crosses a buffer edge,
    // including inside the last 64 KiB of the window.
    const auto data = Pattern(3 * 65536 + 10);
    // The expected big-endian value, built straight from the pattern so it does not depend on the
    // reader.
    auto be32 = [&](std::size_t i) {
        return static_cast<int>((std::uint32_t{data[i]} << 24) |
                                (std::uint32_t{data[i + 1]} << 16) |
                                (std::uint32_t{data[i + 2]} << 8) | data[i + 3]);
    };
    BothModes(data, [&](TProbe& p) {
        for (std::size_t edge :
             {std::size_t{65536}, std::size_t{2 * 65536 - 1}, std::size_t{3 * 65536 - 2}}) {
            // The skip is taken from the current DataPos. For the first edge it is 65533 - 0, and
            // the read then takes bytes 65533 to 65536.
            const std::int64_t skip = static_cast<std::int64_t>(edge - 3) - p.DataPos();
            p.ReadSkipByte(skip);
            EXPECT_EQ(p.ReadMDword(), be32(edge - 3)) << edge;
        }
        // After the last edge DataPos is 3 * 65536 - 1, so these five bytes run from there past
        // the third 64 KiB mark.
        std::vector<std::uint8_t> tail(5);
        p.ReadByte(tail.data(), 5);
        EXPECT_EQ(tail, std::vector<std::uint8_t>(data.begin() + 3 * 65536 - 1,
                                                  data.begin() + 3 * 65536 + 4));
        EXPECT_FALSE(p.Eof());
    });
}

TEST(ReadStream, LargeBlockReadsAcrossTheBuffer) {
    const auto data = Pattern(300000);
    BothModes(data, [&](TProbe& p) {
        EXPECT_EQ(p.Read1Byte(), data[0]);
        std::vector<std::uint8_t> block(200000);
        // A block of 200000 bytes is larger than the 64 KiB buffer, so it has to be filled across
        // several refills. It starts at offset 1 because of the single byte read above.
        p.ReadByte(block.data(), 200000);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + 1));
        // The word right after the block is read to check that the position is correct after a
        // large read.
        EXPECT_EQ(p.ReadMWord(), (data[200001] << 8) | data[200002]);
    });
}

TEST(ReadStream, ReadPastEndIsStickyAndLeavesDestination) {
    BothModes({1, 2, 3}, [](TProbe& p) {
        std::uint8_t dest[4] = {9, 9, 9, 9};
        // Four bytes are asked for but only three exist. The test expects dest to stay untouched
        // and the position to stay at 0, not a partial copy.
        p.ReadByte(dest, 4);
        EXPECT_TRUE(p.Eof());
        EXPECT_EQ(dest[0], 9);
        // Once end of data is reached it persists: later readers return 0 and do not move DataPos.
        EXPECT_EQ(p.Read1Byte(), 0);
        EXPECT_EQ(p.ReadMWord(), 0);
        EXPECT_EQ(p.DataPos(), 0);
    });
}

TEST(ReadStream, StreamLeftBehindLastByteConsumed) {
    // The read starts at offset 10, and 70001 bytes are consumed, crossing a refill. The stream
    // must then stand at 10 + 70001, just after the last byte used, not at the end of what the
    // buffer fetched ahead.
    BothModes(
        Pattern(100000),
        [](TProbe& p) {
            p.ReadSkipByte(70000);
            p.Read1Byte();
        },
        [](TProbe&, TStream& s) { EXPECT_EQ(s.GetPosition(), 10 + 70001); }, 10);
}

TEST(ReadStream, ErrorStillRestoresPositionAndOnChange) {
    for (bool buffered : {false, true}) {
        const auto data = Pattern(500);
        TProbe probe;
        probe.Body = [](TProbe& p) {
            p.ReadSkipByte(33);
            // The body moves 33 bytes and then throws. The checks below expect the stream position
            // and the bitmap's OnChange handler to be in place even though the load did not
            // finish.
            throw EZUDPNG("x");
        };
        TBitmap bmp;
        int changes = 0;
        bmp.OnChange = [&](TObject*) { ++changes; };
        TMemoryStream mem;
        mem.Write(data.data(), 500);
        mem.SetPosition(0);
        TBytesStream bytes(data.data(), 500);
        TStream& s = buffered ? static_cast<TStream&>(bytes) : mem;
        EXPECT_THROW(probe.LoadFromStream(bmp, s), EZUDPNG);
        EXPECT_EQ(s.GetPosition(), 33);
        ASSERT_TRUE(bmp.OnChange);
        // Changing the bitmap after the failed load must reach the handler exactly once, showing
        // that it is attached again and not duplicated.
        bmp.SetWidth(3);
        EXPECT_EQ(changes, 1);
    }
}

TEST(ReadStream, ZeroCountReadsSetTheStopFlag) {
    BothModes(Pattern(10), [](TProbe& p) {
        // A read of zero bytes sets the stop flag, and after that even a one-byte read returns 0
        // without moving.
        p.ReadByte(nullptr, 0);
        EXPECT_TRUE(p.Stopped());
        EXPECT_EQ(p.Read1Byte(), 0);
        EXPECT_EQ(p.DataPos(), 0);
    });
    BothModes(Pattern(10), [](TProbe& p) {
        // A zero-length skip stops the stream the same way.
        p.ReadSkipByte(0);
        EXPECT_TRUE(p.Stopped());
    });
}

TEST(ReadStream, MacBinaryHeaderDetection) {
    std::vector<std::uint8_t> withHeader(200, 1);
    withHeader[0] = 0;
    withHeader[74] = 0;
    // With bytes 0 and 74 zero and more than 128 bytes in all, the 128 bytes are taken as a
    // MacBinary header: DataPos starts at 128 and the first byte read is the one at offset 128.
    withHeader[128] = 0xAB;
    BothModes(withHeader, [](TProbe& p) {
        EXPECT_TRUE(p.FMacBinary);
        EXPECT_EQ(p.DataPos(), 128);
        EXPECT_EQ(p.Read1Byte(), 0xAB);
    });
    // Exactly 128 bytes, all zero, are not taken as a header, so the stream stays at 0.
    std::vector<std::uint8_t> exactly128(128, 0);
    BothModes(exactly128, [](TProbe& p) {
        EXPECT_FALSE(p.FMacBinary);
        EXPECT_EQ(p.DataPos(), 0);
    });
    // Byte 74 is zero but byte 0 is not, so no header is detected.
    std::vector<std::uint8_t> only74(200, 0);
    only74[0] = 1;
    BothModes(only74, [](TProbe& p) { EXPECT_FALSE(p.FMacBinary); });
}

TEST(ReadStream, NotABitmapAndEmptyWindow) {
    TProbe probe;
    bool ran = false;
    probe.Body = [&](TProbe&) { ran = true; };
    TNotABitmap other;
    TMemoryStream mem;
    // Loading into a graphic that is not a TBitmap must throw EInvalidGraphic with this exact
    // message.
    try {
        probe.LoadFromStream(other, mem);
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "LoadFromStream: Not Used GraphicClass");
    }
    TBitmap bmp;
    // An empty stream never reaches the body, and the reader reports end of data.
    probe.LoadFromStream(bmp, mem);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(probe.Eof());
}

TEST(ReadStream, ProgressPhases) {
    std::vector<int> seen;
    TProbe probe;
    TBitmap bmp;
    bmp.OnProgress = [&](TObject*, TProgressStage, std::uint8_t percent, bool, const TRect&,
                         const std::string&) { seen.push_back(percent); };
    probe.Body = [](TProbe& p) {
        p.StartCallBack();
        p.SetCallBackParam(TZUDProgressMode::pmPosition, 0, 30);
        p.ReadSkipByte(p.DataSize());
        p.DoCallBack(0);
        p.SetCallBackParam(TZUDProgressMode::pmCount, 10, 98);
        // 5 of the 10 units is half of the 68-point phase, so 34 points are added on top of 29.
        p.DoCallBack(5);
        p.DoCallBack(5);     // not above the last report: nothing
        p.DoCallBack(1000);  // capped at the phase's span
        p.EndCallBack();
    };
    const auto data = Pattern(1000);
    TMemoryStream mem;
    mem.Write(data.data(), 1000);
    mem.SetPosition(0);
    probe.LoadFromStream(bmp, mem);
    // 29 points for the position phase, 70 * 98 / 100 = 68 for the count phase.
    EXPECT_EQ(seen, (std::vector<int>{0, 29, 29 + 34, 29 + 68, 100}));
}

TEST(ReadStream, ProgressArithmeticIn64Bits) {
    // A count phase of 3e9 units must not overflow its products.
    std::vector<int> seen;
    TProbe probe;
    TBitmap bmp;
    bmp.OnProgress = [&](TObject*, TProgressStage, std::uint8_t percent, bool, const TRect&,
                         const std::string&) { seen.push_back(percent); };
    probe.Body = [](TProbe& p) {
        p.StartCallBack();
        // 1500000000 units multiplied by any percentage is far above 2^32, so the expected 49 only
        // comes out if those products are computed in 64 bits.
        p.SetCallBackParam(TZUDProgressMode::pmCount, 3000000000LL, 0);
        p.DoCallBack(1500000000LL);
    };
    TMemoryStream mem;
    mem.Write("x", 1);
    mem.SetPosition(0);
    probe.LoadFromStream(bmp, mem);
    EXPECT_EQ(seen, (std::vector<int>{0, 49}));
}

TEST(Adam7, TotalRowCount) {
    // With a first argument of 1 the count adds up Adam7's rows per pass. For height 3 that is 1 +
    // 1 + 0 + 1 + 1 + 2 + 1 = 7. With 0 the count is the height itself, as for 77.
    EXPECT_EQ(TotalRowCount(1, 1), 4);
    EXPECT_EQ(TotalRowCount(1, 2), 5);
    EXPECT_EQ(TotalRowCount(1, 3), 7);
    EXPECT_EQ(TotalRowCount(1, 8), 15);
    EXPECT_EQ(TotalRowCount(1, 100), 188);
    EXPECT_EQ(TotalRowCount(0, 77), 77);
}
