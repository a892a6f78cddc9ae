/*
 * Checks the buffered writer of TZUDCustomWriteStream through TScriptedWriter, whose WriteStream
 * runs a test-supplied Body, so each test scripts the encoder's calls and SaveToStream drives them
 * against a TRecordingStream. The recorded write sizes show when buffered bytes reach the stream:
 * the buffer holds 65535 bytes, any write that would overflow it flushes first, large blocks go to
 * the stream directly, and a final flush happens when the save ends. Other tests cover the byte
 * order of the writers and the refusal of a graphic that is not a bitmap. They also cover the
 * progress percentages reported to the bitmap's OnProgress and the loss of buffered bytes when the
 * stream refuses a write.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ZudProgress.h"
#include "ZudWriteStream.h"
#include "support/NotABitmap.h"

namespace {
// A memory stream that remembers the size of every write it receives.
class TRecordingStream : public TMemoryStream {
  public:
    // Records the requested count before forwarding, so Writes lists each call the writer makes,
    // in order, and a test can tell bytes still buffered from bytes already on the stream.
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        Writes.push_back(count);
        return TMemoryStream::Write(buffer, count);
    }
    std::vector<std::int64_t> Writes;
};

// Runs a scripted body as the encoder, with the protected writers in reach.
class TScriptedWriter : public TZUDCustomWriteStream {
  public:
    // Called by WriteStream, so it runs inside SaveToStream with the stream already attached; it
    // must be set before each save.
    std::function<void(TScriptedWriter&)> Body;
    using TZUDCustomWriteStream::Buffered;
    using TZUDCustomWriteStream::DoCallBack;
    using TZUDCustomWriteStream::EndCallBack;
    using TZUDCustomWriteStream::FlushStream;
    using TZUDCustomWriteStream::SetCallBackParam;
    using TZUDCustomWriteStream::StartCallBack;
    using TZUDCustomWriteStream::Write1Byte;
    using TZUDCustomWriteStream::WriteByte;
    using TZUDCustomWriteStream::WriteDWord;
    using TZUDCustomWriteStream::WriteMDWord;
    using TZUDCustomWriteStream::WriteMWord;
    using TZUDCustomWriteStream::WriteWord;

  protected:
    // SaveToStream reaches this only after accepting the graphic; the refusal test shows Body
    // never runs for a non-bitmap.
    void WriteStream() override { Body(*this); }
};

// gtest builds a new fixture for each test, so stream, writer and reports start empty every time.
struct TPngWrite : ::testing::Test {
    TBitmap bitmap;
    TRecordingStream stream;
    TScriptedWriter writer;
    std::vector<int> reports;

    // Body is moved in before the save because WriteStream reads it during SaveToStream.
    void Run(std::function<void(TScriptedWriter&)> body) {
        writer.Body = std::move(body);
        writer.SaveToStream(bitmap, stream);
    }
    // Copies the stream's whole contents from its start, whatever the current position is.
    std::vector<std::uint8_t> Bytes() {
        return {stream.Memory(), stream.Memory() + stream.GetSize()};
    }
    // Installs a handler on the bitmap the save is given; every percent the writer reports is
    // appended to reports, and each call also checks that the sender is that bitmap.
    void ListenToProgress() {
        bitmap.OnProgress = [this](TObject* sender, TProgressStage, std::uint8_t percent, bool,
                                   const TRect&, const std::string&) {
            EXPECT_EQ(sender, &bitmap);
            reports.push_back(percent);
        };
    }
};
}  // namespace

// Trace: bytes 0 to 65534 fill the buffer with no stream write; the next byte first flushes those
// 65535, then waits alone and goes out in the final flush.
TEST_F(TPngWrite, SingleBytesFillTheBufferBeforeTheFirstStreamWrite) {
    Run([&](TScriptedWriter& w) {
        // Only the low 8 bits are stored, so the value wraps every 256 bytes and byte 0 is 0.
        for (int i = 0; i < 65535; ++i) w.Write1Byte(static_cast<std::uint32_t>(i));
        EXPECT_TRUE(stream.Writes.empty());
        EXPECT_EQ(w.Buffered(), 65535);
        w.Write1Byte(0xAB);
        EXPECT_EQ(stream.Writes, std::vector<std::int64_t>{65535});
        EXPECT_EQ(w.Buffered(), 1);
    });
    EXPECT_EQ(stream.Writes, (std::vector<std::int64_t>{65535, 1}));
    const auto bytes = Bytes();
    ASSERT_EQ(bytes.size(), 65536u);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[65534], 0xFE);  // 65534 & 0xFF: the order is kept across the flush
    EXPECT_EQ(bytes[65535], 0xAB);
}

// Two 32767-byte blocks leave 65534 bytes buffered; adding 4 would make 65538, past the 65535 the
// buffer holds, so the 65534 are flushed first and the 4 wait.
TEST_F(TPngWrite, MultiByteWriterFlushesWhenItWouldReachTheBufferEnd) {
    Run([&](TScriptedWriter& w) {
        const std::vector<std::uint8_t> block(65534 / 2, 7);
        w.WriteByte(block);
        w.WriteByte(block);
        EXPECT_TRUE(stream.Writes.empty());
        w.WriteMDWord(13);
        EXPECT_EQ(stream.Writes, std::vector<std::int64_t>{65534});
        EXPECT_EQ(w.Buffered(), 4);
    });
    const auto bytes = Bytes();
    ASSERT_EQ(bytes.size(), 65538u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()),
              (std::vector<std::uint8_t>{0, 0, 0, 13}));
}

// The 65520-byte block is written straight to the stream after the 10 waiting bytes are flushed,
// so the two writes keep file order and nothing is left buffered.
TEST_F(TPngWrite, LargeBlockBypassesTheBuffer) {
    std::vector<std::uint8_t> big(65520);
    // Multiplying by 7 gives bytes that vary along the block, so the final comparison catches a
    // shifted or reordered copy.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    Run([&](TScriptedWriter& w) {
        const std::vector<std::uint8_t> head(10, 1);
        w.WriteByte(head);
        w.WriteByte(big);
        EXPECT_EQ(stream.Writes, (std::vector<std::int64_t>{10, 65520}));
        EXPECT_EQ(w.Buffered(), 0);
        // One byte short of the bypass goes through the buffer: with 10 bytes waiting it fits,
        // with 17 it would reach the end, so those are flushed first.
        const std::vector<std::uint8_t> almost(65519, 2);
        w.WriteByte(head);
        w.WriteByte(almost);
        EXPECT_EQ(stream.Writes, (std::vector<std::int64_t>{10, 65520}));
        w.FlushStream();
        const std::vector<std::uint8_t> head17(17, 3);
        w.WriteByte(head17);
        w.WriteByte(almost);
        // 65529 is the 10 plus 65519 written by FlushStream; 17 is head17, flushed before almost
        // is buffered.
        EXPECT_EQ(stream.Writes, (std::vector<std::int64_t>{10, 65520, 65529, 17}));
    });
    // The 65519 bytes left in the buffer are written when the save ends.
    EXPECT_EQ(stream.Writes, (std::vector<std::int64_t>{10, 65520, 65529, 17, 65519}));
    const auto bytes = Bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 10, bytes.begin() + 10 + 65520), big);
}

// WriteMWord and WriteMDWord write big-endian, WriteWord and WriteDWord little-endian, and
// Write1Byte keeps only the low byte, so 0x1FF becomes 0xFF.
TEST_F(TPngWrite, ByteOrderOfTheWriters) {
    Run([](TScriptedWriter& w) {
        w.WriteMWord(0x1234);
        w.WriteWord(0x1234);
        w.WriteMDWord(13);
        w.WriteDWord(0x01020304);
        w.Write1Byte(0x1FF);
        w.WriteMWord(0xABCD1234);  // only the low 16 bits
    });
    EXPECT_EQ(Bytes(), (std::vector<std::uint8_t>{0x12, 0x34, 0x34, 0x12, 0, 0, 0, 13, 4, 3, 2, 1,
                                                  0xFF, 0x12, 0x34}));
}

// The graphic is checked before WriteStream runs: the exception carries the given message, Body is
// never called and the stream stays empty.
TEST_F(TPngWrite, RefusesAGraphicThatIsNotABitmap) {
    TNotABitmap other(1, 1);
    bool ran = false;
    writer.Body = [&](TScriptedWriter&) { ran = true; };
    try {
        writer.SaveToStream(other, stream);
        FAIL() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "SaveToStream: Not Used GraphicClass");
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(stream.GetSize(), 0);
}

// A phase set with a share of 0 takes the rest of the 99-point scale, here 99 - 29 = 70, and a
// DoCallBack is reported only when its computed percent rises above the last one.
TEST_F(TPngWrite, ProgressPhasesSplitTheScale) {
    ListenToProgress();
    Run([](TScriptedWriter& w) {
        w.StartCallBack();                                      // 0
        w.SetCallBackParam(TZUDProgressMode::pmCount, 10, 30);  // span 99 * 30 / 100 = 29
        w.DoCallBack(10);                                       // 29
        w.SetCallBackParam(TZUDProgressMode::pmCount, 500, 0);  // from 29, span 70
        w.DoCallBack(100);                                      // 29 + 14 = 43
        w.DoCallBack(101);                                      // still 43: not reported again
        w.DoCallBack(250);                                      // 64
        w.DoCallBack(200);                                      // lower than the last: nothing
        w.DoCallBack(500);                                      // 99
        w.EndCallBack();                                        // 100
    });
    EXPECT_EQ(reports, (std::vector<int>{0, 29, 43, 64, 99, 100}));
}

TEST_F(TPngWrite, ProgressEdgeCases) {
    ListenToProgress();
    Run([](TScriptedWriter& w) {
        w.StartCallBack();
        // Total 0 counts as 1, a share above 99 takes everything.
        w.SetCallBackParam(TZUDProgressMode::pmCount, 0, 150);
        w.DoCallBack(1);  // 99
        w.EndCallBack();
        w.EndCallBack();  // the end is reported whatever came before
    });
    // The 0 comes from StartCallBack, and each of the two EndCallBack calls adds its own 100.
    EXPECT_EQ(reports, (std::vector<int>{0, 99, 100, 100}));
}

// The phase's share ends at 49, yet a count above the total lifts the report beyond it; no
// EndCallBack follows, so 100 never appears.
TEST_F(TPngWrite, CountPhaseIsNotCappedAtItsSpan) {
    ListenToProgress();
    Run([](TScriptedWriter& w) {
        w.StartCallBack();
        w.SetCallBackParam(TZUDProgressMode::pmCount, 10, 50);  // span 49
        w.DoCallBack(15);                                       // 15 * 49 / 10 = 73, past the phase
    });
    EXPECT_EQ(reports, (std::vector<int>{0, 73}));
}

// The stream is pre-filled and rewound so that its size and position differ when the phase begins;
// progress then follows the stream position, not the bytes handed to the writer.
TEST_F(TPngWrite, PositionPhaseFollowsTheStream) {
    ListenToProgress();
    const std::vector<std::uint8_t> block(70000, 1);
    stream.WriteBuffer(block.data(), 1000);  // size 1000 before the save; position 1000
    stream.SetPosition(0);
    Run([&](TScriptedWriter& w) {
        w.StartCallBack();
        // Total = size 1000, start = position 0, span 99.
        w.SetCallBackParam(TZUDProgressMode::pmPosition, 0, 0);
        // The 500 bytes fit the buffer, so the stream position stays at 0 until FlushStream.
        w.WriteByte(std::span(block).first(500));
        w.DoCallBack(0);  // nothing reached the stream yet: buffered bytes do not count
        w.FlushStream();
        w.DoCallBack(0);  // 500 * 99 / 1000 = 49
    });
    EXPECT_EQ(reports, (std::vector<int>{0, 49}));
}

// With no OnProgress assigned, the progress calls leave the output unchanged and the bytes are
// written as usual.
TEST_F(TPngWrite, WithoutAHandlerTheSaveRunsTheSame) {
    Run([](TScriptedWriter& w) {
        w.StartCallBack();
        w.SetCallBackParam(TZUDProgressMode::pmCount, 4, 0);
        for (int i = 1; i <= 4; ++i) {
            w.Write1Byte(static_cast<std::uint32_t>(i));
            w.DoCallBack(i);
        }
        w.EndCallBack();
    });
    EXPECT_EQ(Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// The first Write is the bypassing 65520-byte block; WriteMDWord only buffers, and the second big
// block must flush those 4 bytes first, which the stream refuses by returning 0, so SaveToStream
// throws EWriteError and neither the 4 bytes nor the second block reach the stream.
TEST_F(TPngWrite, FailedStreamWriteRaisesAndLosesTheBufferedRest) {
    struct TRefusingStream : TMemoryStream {
        std::int64_t Write(const void* buffer, std::int64_t count) override {
            // Accepts only the first call; every later call reports 0 bytes written.
            if (++calls > 1) return 0;
            return TMemoryStream::Write(buffer, count);
        }
        int calls = 0;
    } refusing;
    writer.Body = [](TScriptedWriter& w) {
        const std::vector<std::uint8_t> big(65520, 5);
        w.WriteByte(big);  // accepted
        w.WriteMDWord(1);
        w.WriteByte(big);  // flush of the 4 bytes is refused
    };
    EXPECT_THROW(writer.SaveToStream(bitmap, refusing), EWriteError);
    // Only the first block remains.
    EXPECT_EQ(refusing.GetSize(), 65520);
}
