// The two inflaters behind the reader must give a caller the same outcome for damaged image
// data as for whole data: the rows kept, the error and where the stream was left. Past the
// first 32 KiB of output ISA-L decodes alone, so the damage here lies beyond it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PngOutcome.h"
#include "ZlibInflate.h"
#include "support/PngBytes.h"

namespace {
// A narrow picture, so that a few held-back bytes are a whole row, with noise that keeps the
// compressed stream long.
TBytes NarrowPicture(std::uint32_t width, std::uint32_t height, TBytes* compressed) {
    TBytes raw;
    std::uint32_t noise = 99;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(static_cast<std::uint8_t>(y % 5));
        for (std::uint32_t i = 0; i < width * 3; ++i) {
            noise = noise * 1103515245u + 12345u;
            raw.push_back(static_cast<std::uint8_t>(i + (noise >> 29)));
        }
    }
    *compressed = Zlib(raw, 9);
    // Small chunks: input that ends inside a chunk ends at the chunk before it, so they let
    // the data end at many points.
    return PngBytes().Ihdr(width, height, 8, 2).IdatRaw(*compressed, 101).Iend();
}

std::string Outcome(TInflater inflater, const TBytes& file, bool buffered) {
    const TInflater saved = CurrentInflater();
    SelectInflater(inflater);
    TBytes input = file;
    input.push_back(buffered ? 1 : 0);
    std::string out = DescribePngLoad(input.data(), input.size());
    SelectInflater(saved);
    return out;
}

void ExpectSameOutcome(const TBytes& file, const std::string& label) {
    for (const bool buffered : {false, true}) {
        const std::string zlib = Outcome(TInflater::Zlib, file, buffered);
        const std::string isal = Outcome(TInflater::Isal, file, buffered);
        std::size_t at = 0;
        while (at < zlib.size() && at < isal.size() && zlib[at] == isal[at]) ++at;
        EXPECT_TRUE(zlib == isal) << label << (buffered ? " (buffered)" : " (in place)")
                                  << ": zlib " << zlib.substr(at > 40 ? at - 40 : 0, 100)
                                  << " / isal " << isal.substr(at > 40 ? at - 40 : 0, 100);
    }
}

// Where byte n of the compressed data lies in a file made by NarrowPicture: behind the
// signature and IHDR, and the 12 bytes around each chunk of 101 bytes before it.
std::size_t FileOffset(std::size_t n) {
    return 8 + 25 + (n / 101) * 113 + 8 + n % 101;
}
}  // namespace

TEST(Inflaters, DamagedDataPastTheFirstWindowEndsTheSame) {
    if (!InflaterBuilt(TInflater::Isal)) GTEST_SKIP() << "this build has no ISA-L inflater";
    struct Size {
        std::uint32_t Width, Height;
    };
    for (const Size size : {Size{20, 2500}, Size{333, 160}}) {
        const std::uint32_t width = size.Width;
        TBytes compressed;
        const TBytes file = NarrowPicture(width, size.Height, &compressed);
        ASSERT_GT(compressed.size(), 65536u);
        // Cut short at many points past the first window.
        for (std::size_t cut = 33000; cut < compressed.size(); cut += 407 + cut / 100)
            ExpectSameOutcome(TBytes(file.begin(), file.begin() + FileOffset(cut)),
                              std::to_string(width) + " wide, cut at " + std::to_string(cut));
        // Corrupt data past the first window.
        for (std::size_t at = 40000; at + 8 < compressed.size(); at += 9001 + at / 10) {
            TBytes bad = file;
            for (std::size_t i = 0; i < 8; ++i) bad[FileOffset(at + i)] ^= 0xa5;
            ExpectSameOutcome(bad,
                              std::to_string(width) + " wide, corrupt at " + std::to_string(at));
        }
    }
}
