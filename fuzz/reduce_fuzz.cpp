// ReduceRows against ReduceRowsReference, and every kernel set the build has against both, on
// small rasters made from the input. Any difference in the result rows, or in the bytes around
// them, aborts.
//
// Input: the last 12 bytes are options (see ReadOptions); everything before them makes the
// pixels, repeated as needed. Each pixel takes a selector byte: one in four gives the key colour,
// one in four the key colour one step off in one channel, the rest three bytes of colour.
// Sources are up to 300 x 40 pixels, wide enough for every vector loop; targets up to 320 x 48,
// so wider and taller targets occur too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ReduceKernels.h"
#include "ReduceRows.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "reduce: %s\n", what);
    std::abort();
}

// Bytes of the input, cycled; zeros when there are none.
class TFeed {
  public:
    TFeed(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    std::uint8_t Next() { return FSize ? FData[FPos++ % FSize] : 0; }

  private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

constexpr std::size_t kOptionBytes = 12;

struct TOptions {
    int SrcWidth, SrcHeight, DstWidth, DstHeight;
    TColorBytes Key, Back;
};

TOptions ReadOptions(const std::uint8_t* o) {
    return {1 + (o[0] | o[1] << 8) % 300, 1 + o[2] % 40,
            1 + (o[3] | o[4] << 8) % 320, 1 + o[5] % 48,
            {o[6], o[7], o[8]},           {o[9], o[10], o[11]}};
}

TColor ColorOf(TColorBytes c) {
    return static_cast<TColor>(c.Red | (c.Green << 8) | (c.Blue << 16));
}

// Rows with 4 guard bytes on each side, so that a stray write shows.
constexpr int kGuard = 4;
constexpr unsigned char kGuardByte = 0xC3;

struct TRows {
    std::vector<std::vector<unsigned char>> Storage;
    TRowTable Table;

    TRows(int width, int height) {
        for (int y = 0; y < height; ++y) {
            Storage.emplace_back(static_cast<std::size_t>(3 * width + 2 * kGuard), kGuardByte);
            Table.push_back(Storage.back().data() + kGuard);
        }
    }
};

void Expect(bool same, const char* what) {
    if (!same) Fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kOptionBytes) return 0;
    const TOptions o = ReadOptions(data + size - kOptionBytes);
    TFeed feed(data, size - kOptionBytes);

    TRows src(o.SrcWidth, o.SrcHeight);
    for (unsigned char* row : src.Table) {
        for (int x = 0; x < o.SrcWidth; ++x) {
            const std::uint8_t selector = feed.Next();
            TColorBytes pixel = o.Key;
            if (selector % 4 == 1) {
                unsigned char* channel[3] = {&pixel.Blue, &pixel.Green, &pixel.Red};
                *channel[(selector / 4) % 3] ^= 1;
            } else if (selector % 4 >= 2) {
                pixel = {feed.Next(), feed.Next(), feed.Next()};
            }
            row[3 * x] = pixel.Blue;
            row[3 * x + 1] = pixel.Green;
            row[3 * x + 2] = pixel.Red;
        }
    }

    TRows expected(o.DstWidth, o.DstHeight);
    ReduceRowsReference(src.Table, expected.Table, o.SrcWidth, o.DstWidth, ColorOf(o.Key),
                        ColorOf(o.Back), {});
    TRows got(o.DstWidth, o.DstHeight);
    ReduceRows(src.Table, got.Table, o.SrcWidth, o.DstWidth, ColorOf(o.Key), ColorOf(o.Back), {});
    Expect(got.Storage == expected.Storage, "ReduceRows differs from the reference");
    for (const TRowKernels* kernels : KernelSets()) {
        TRows with(o.DstWidth, o.DstHeight);
        ReduceRowsWith(*kernels, src.Table, with.Table, o.SrcWidth, o.DstWidth, ColorOf(o.Key),
                       ColorOf(o.Back), {});
        Expect(with.Storage == expected.Storage, kernels->Name);
    }
    return 0;
}
