// Inflating ahead on a second thread must not change anything a caller can see: every file
// here, whole or damaged, is loaded on one thread and again with the image data inflated ahead,
// and the two outcomes (pixels, errors, progress, where the stream was left) must be equal.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "InflateAhead.h"
#include "PassRows.h"
#include "PngOutcome.h"
#include "ThreadBudget.h"
#include "ZudPng.h"
#include "support/PngBytes.h"
#include "support/ProcessThreads.h"

namespace {
constexpr int kW = 600, kH = 600;  // just over 1 MiB of RGB rows: several batches of the reader

// Filtered rows of a smooth picture with noise in it, every filter type used, pass by pass.
// passEnds receives, for each pass, the number of raw bytes up to its end; rowStarts where each
// row begins.
TBytes RawRows(bool adam7, std::vector<std::size_t>* passEnds = nullptr,
               std::vector<std::size_t>* rowStarts = nullptr) {
    TBytes raw;
    std::uint32_t noise = 12345;
    TZUDPassRows rows(adam7, kW, kH, 24, 24, kW * 3);
    while (rows.Next()) {
        if (rowStarts) rowStarts->push_back(raw.size());
        raw.push_back(static_cast<std::uint8_t>(rows.Number() % 5));
        for (std::size_t i = 0; i + 1 < rows.RowBytes(); ++i) {
            noise = noise * 1103515245u + 12345u;
            raw.push_back(static_cast<std::uint8_t>(i / 7 + rows.Y() / 3 + (noise >> 28)));
        }
        if (passEnds && rows.PassEnds()) passEnds->push_back(raw.size());
    }
    return raw;
}

// raw compressed with a sync flush after each of the given raw offsets; compressed[k] is where
// the output stood after the flush at cuts[k].
TBytes Deflate(const TBytes& raw, const std::vector<std::size_t>& cuts,
               std::vector<std::size_t>* flushedAt) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    TBytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 64 * (cuts.size() + 1));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        z.next_in = const_cast<std::uint8_t*>(raw.data() + from);
        z.avail_in = static_cast<uInt>(cut - from);
        EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
        if (flushedAt) flushedAt->push_back(z.total_out);
        from = cut;
    }
    z.next_in = const_cast<std::uint8_t*>(raw.data() + from);
    z.avail_in = static_cast<uInt>(raw.size() - from);
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TBytes File(bool adam7, const TBytes& compressed, std::size_t split = 0) {
    return PngBytes().Ihdr(kW, kH, 8, 2, adam7 ? 1 : 0).IdatRaw(compressed, split).Iend();
}

// Where the image data of a file made by File begins: signature, IHDR, IDAT length and type.
constexpr std::size_t kDataStart = 8 + 25 + 8;

std::string Outcome(const TBytes& file, bool buffered, bool ahead) {
    const std::int64_t saved = InflateAheadFrom();
    SetInflateAheadFrom(ahead ? 0 : std::numeric_limits<std::int64_t>::max());
    const TThreadBudgetScope budget(2);
    TBytes input = file;
    input.push_back(buffered ? 1 : 0);  // the option byte: how the stream is read
    std::string out = DescribePngLoad(input.data(), input.size());
    SetInflateAheadFrom(saved);
    return out;
}

void ExpectSameBothWays(const TBytes& file, const std::string& label) {
    for (const bool buffered : {false, true}) {
        const std::string alone = Outcome(file, buffered, false);
        const std::string ahead = Outcome(file, buffered, true);
        // Comparing whole outcomes would print megabytes; the first difference says enough.
        const auto diff = std::mismatch(alone.begin(), alone.end(), ahead.begin(), ahead.end());
        EXPECT_TRUE(diff.first == alone.end() && diff.second == ahead.end())
            << label << (buffered ? " (buffered)" : " (in place)") << ": first difference at "
            << (diff.first - alone.begin()) << ", one thread: "
            << alone.substr(static_cast<std::size_t>(diff.first - alone.begin()), 80) << "; ahead: "
            << ahead.substr(static_cast<std::size_t>(diff.second - ahead.begin()), 80);
    }
}
}  // namespace

TEST(InflateAhead, WholeAndCutShortFilesLoadAsOnOneThread) {
    for (const bool adam7 : {false, true}) {
        const TBytes compressed = Deflate(RawRows(adam7), {}, nullptr);
        const TBytes whole = File(adam7, compressed);
        const std::string name = adam7 ? "adam7" : "plain";
        ExpectSameBothWays(whole, name + " whole");
        // Cut anywhere in the image data: the rows kept, the error and the stream position
        // must match wherever the input stops.
        for (int k = 1; k <= 12; ++k) {
            const std::size_t cut = kDataStart + compressed.size() * k / 13;
            ExpectSameBothWays(TBytes(whole.begin(), whole.begin() + cut),
                               name + " cut at " + std::to_string(cut));
        }
        // Cut right behind the data of a pass, where the reader looks at the end of the input.
        if (adam7) {
            std::vector<std::size_t> passEnds, flushedAt;
            const TBytes raw = RawRows(true, &passEnds);
            passEnds.pop_back();
            const TBytes flushed = File(true, Deflate(raw, passEnds, &flushedAt));
            for (std::size_t k = 0; k < flushedAt.size(); ++k)
                ExpectSameBothWays(
                    TBytes(flushed.begin(), flushed.begin() + kDataStart + flushedAt[k]),
                    "adam7 ending after pass " + std::to_string(k));
        }
        // Many small chunks, and empty ones between them.
        const TBytes split = File(adam7, compressed, 4000);
        ExpectSameBothWays(split, name + " split");
        ExpectSameBothWays(TBytes(split.begin(), split.begin() + split.size() * 2 / 3),
                           name + " split, cut");
    }
}

TEST(InflateAhead, DamagedDataFailsAsOnOneThread) {
    for (const bool adam7 : {false, true}) {
        const std::string name = adam7 ? "adam7" : "plain";
        std::vector<std::size_t> rowStarts;
        const TBytes raw = RawRows(adam7, nullptr, &rowStarts);
        // A row with an unknown filter type: the first, one deep in the image, the last.
        for (const std::size_t row : {std::size_t{0}, rowStarts.size() / 2, rowStarts.size() - 1}) {
            TBytes bad = raw;
            bad[rowStarts[row]] = 9;
            ExpectSameBothWays(File(adam7, Deflate(bad, {}, nullptr)),
                               name + " filter 9 in row " + std::to_string(row));
        }
        // Corrupt compressed data at several depths.
        const TBytes compressed = Deflate(raw, {}, nullptr);
        for (int k = 1; k <= 4; ++k) {
            TBytes bad = compressed;
            for (std::size_t i = 0; i < 16; ++i) bad[bad.size() * k / 5 + i] ^= 0x5a;
            ExpectSameBothWays(File(adam7, bad), name + " corrupt at " + std::to_string(k) + "/5");
        }
    }
}

namespace {
// A stream that fails to read beyond a given position, as a disk or a network share might.
class TFailingStream : public TBytesStream {
  public:
    TFailingStream(const TBytes& bytes, std::int64_t failAt)
        : TBytesStream(bytes.data(), static_cast<std::int64_t>(bytes.size())), FFailAt(failAt) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        if (GetPosition() + count > FFailAt) throw EReadError("disk gone");
        return TBytesStream::Read(buffer, count);
    }

  private:
    std::int64_t FFailAt;
};
}  // namespace

TEST(InflateAhead, ReadErrorsReachTheCallerAfterTheRowsBeforeThem) {
    const TBytes file = File(false, Deflate(RawRows(false), {}, nullptr));
    const auto load = [&](bool ahead, std::string& error, TBytes& pixels) {
        SetInflateAheadFrom(ahead ? 0 : std::numeric_limits<std::int64_t>::max());
        const TThreadBudgetScope budget(2);
        TFailingStream stream(file, static_cast<std::int64_t>(file.size() / 2));
        TZUDPNG png;
        try {
            png.LoadFromStream(stream);
        } catch (const EReadError& e) {
            error = e.what();
        }
        const TBitmap& bmp = png.Bitmap();
        for (int y = 0; y < bmp.GetHeight(); ++y)
            pixels.insert(pixels.end(), bmp.ScanLine(y), bmp.ScanLine(y) + bmp.RowSize());
    };
    const std::int64_t saved = InflateAheadFrom();
    std::string aloneError, aheadError;
    TBytes alonePixels, aheadPixels;
    load(false, aloneError, alonePixels);
    load(true, aheadError, aheadPixels);
    SetInflateAheadFrom(saved);
    EXPECT_EQ(aloneError, "disk gone");
    EXPECT_EQ(aheadError, aloneError);
    EXPECT_TRUE(aheadPixels == alonePixels);
}

TEST(InflateAhead, ProgressHandlerThatThrowsEndsTheThread) {
    const TBytes file = File(true, Deflate(RawRows(true), {}, nullptr));
    const std::int64_t saved = InflateAheadFrom();
    SetInflateAheadFrom(0);
    const TThreadBudgetScope budget(2);
    const int before = ProcessThreads();
    TZUDPNG png;
    png.OnProgress = [](TObject*, TProgressStage, std::uint8_t percent, bool, const TRect&,
                        const std::string&) {
        if (percent >= 50) throw std::runtime_error("cancelled");
    };
    TMemoryStream stream;
    stream.Write(file.data(), static_cast<std::int64_t>(file.size()));
    stream.SetPosition(0);
    EXPECT_THROW(png.LoadFromStream(stream), std::runtime_error);
    SetInflateAheadFrom(saved);
    EXPECT_EQ(ProcessThreads(), before);
}

TEST(InflateAhead, SecondThreadOnlyForLargePicturesWithinTheBudget) {
    const TBytes large = File(false, Deflate(RawRows(false), {}, nullptr));
    const TBytes small = PngBytes().Ihdr(64, 64, 8, 2).Idat(TBytes(64 * (64 * 3 + 1), 0)).Iend();
    struct Case {
        const TBytes* File;
        std::int64_t From;
        int Budget;
        int Extra;  // threads beside this one while the rows are read
    };
    const Case cases[] = {
        {&large, 1 << 20, 2, 1},  // the default threshold
        {&large, 1 << 21, 2, 0},
        {&large, 1 << 20, 1, 0},
        {&small, 1 << 20, 2, 0},
    };
    const std::int64_t saved = InflateAheadFrom();
    for (const Case& c : cases) {
        SetInflateAheadFrom(c.From);
        const TThreadBudgetScope budget(c.Budget);
        const int before = ProcessThreads();
        int most = 0;
        TZUDPNG png;
        png.OnProgress = [&](TObject*, TProgressStage, std::uint8_t, bool, const TRect&,
                             const std::string&) { most = std::max(most, ProcessThreads()); };
        TMemoryStream stream;
        stream.Write(c.File->data(), static_cast<std::int64_t>(c.File->size()));
        stream.SetPosition(0);
        png.LoadFromStream(stream);
        EXPECT_EQ(most - before, c.Extra) << "from " << c.From << ", budget " << c.Budget;
        EXPECT_EQ(ProcessThreads(), before);
    }
    SetInflateAheadFrom(saved);
}
