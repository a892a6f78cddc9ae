// What transparency costs beside the reduction it feeds, on a 2048 x 2048 sprite sheet with an
// alpha channel (32 x 32 figures, 2/3 of the sheet fully transparent over noise) and on the same
// sheet without alpha. Each figure is reported beside ReduceImage of the sheet to a third of its
// size and a memcpy of the 24-bit sheet (the floor of one pass over the picture).
//
//   Hidden/Find/png_mask     the PNG load's step: alpha mask (255 - alpha) to hidden pixels
//   Hidden/Find/rgba32       the clipboard's and 32-bit BMP's step: 32-bit alpha to hidden pixels
//   Hidden/Find/opaque24     the step for a picture without alpha (what every other load pays)
//   Hidden/Paint/alpha       the key over the hidden pixels, before every run
//   Hidden/Paint/opaque      the same for a picture without alpha (an empty mask)
//   Reduce/sheet             ReduceImage of the sheet to 1/3, the work all of the above feeds
//   Reduce/alpha_mask        what --alpha adds: the reduction of the two-colour copy
//   Memcpy/sheet             the floor
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

#include "HiddenPixels.h"
#include "Reduce.h"

namespace {
constexpr int kSide = 2048;
constexpr TColor kKey = RGB(255, 0, 255);

struct TSheet {
    TBitmap Rgba;     // pf32bit, alpha in the fourth byte
    TBitmap Mask;     // pf8bit, 255 - alpha
    TBitmap Colours;  // pf24bit, the stored colours
    double HiddenShare = 0;
};

void FillSheet(TSheet& s) {
    {
        s.Rgba.SetPixelFormat(pf32bit);
        s.Rgba.SetSize(kSide, kSide);
        s.Mask.SetPixelFormat(pf8bit);
        s.Mask.SetSize(kSide, kSide);
        std::mt19937 random(4321);
        long long hidden = 0;
        for (int y = 0; y < kSide; ++y) {
            std::uint8_t* px = s.Rgba.ScanLine(y);
            std::uint8_t* mask = s.Mask.ScanLine(y);
            for (int x = 0; x < kSide; ++x) {
                const double dx = x % 64 - 31.5, dy = y % 64 - 31.5;
                const double r = std::sqrt(dx * dx + dy * dy);
                const auto noise = static_cast<std::uint32_t>(random());
                std::uint8_t alpha = r < 20   ? 255
                                     : r < 22 ? static_cast<std::uint8_t>(noise | 1)
                                              : 0;
                px[4 * x] = static_cast<std::uint8_t>(noise);
                px[4 * x + 1] = static_cast<std::uint8_t>(noise >> 8);
                px[4 * x + 2] = static_cast<std::uint8_t>(noise >> 16);
                px[4 * x + 3] = alpha;
                mask[x] = static_cast<std::uint8_t>(255 - alpha);
                hidden += alpha == 0;
            }
        }
        s.HiddenShare = static_cast<double>(hidden) / (double{kSide} * kSide);
        s.Colours.Assign(&s.Rgba);
        s.Colours.SetPixelFormat(pf24bit);
    }
}

const TSheet& Sheet() {
    static TSheet sheet;
    static const bool filled = (FillSheet(sheet), true);
    static_cast<void>(filled);
    return sheet;
}

void Count(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide * 3);
    state.counters["hidden_share"] = Sheet().HiddenShare;
}

void BM_FindPngMask(benchmark::State& state) {
    const TSheet& s = Sheet();
    for (auto _ : state) {
        THiddenPixels hidden = THiddenPixels::Of(s.Colours);
        hidden.AddAlphaMask(s.Mask);
        benchmark::DoNotOptimize(hidden);
    }
    Count(state);
}

void BM_FindRgba32(benchmark::State& state) {
    const TSheet& s = Sheet();
    for (auto _ : state) benchmark::DoNotOptimize(THiddenPixels::Of(s.Rgba));
    Count(state);
}

void BM_FindOpaque(benchmark::State& state) {
    const TSheet& s = Sheet();
    for (auto _ : state) benchmark::DoNotOptimize(THiddenPixels::Of(s.Colours));
    Count(state);
}

void BM_Paint(benchmark::State& state, bool alpha) {
    const TSheet& s = Sheet();
    const THiddenPixels hidden = alpha ? THiddenPixels::Of(s.Rgba) : THiddenPixels::Of(s.Colours);
    TBitmap picture;
    picture.Assign(&s.Colours);
    for (auto _ : state) {
        PaintHiddenPixels(picture, hidden, kKey);
        benchmark::ClobberMemory();
    }
    Count(state);
}

void BM_Reduce(benchmark::State& state) {
    const TSheet& s = Sheet();
    TBitmap source;
    source.Assign(&s.Colours);
    PaintHiddenPixels(source, THiddenPixels::Of(s.Rgba), kKey);
    TBitmap result;
    result.SetPixelFormat(pf24bit);
    result.SetSize(kSide / 3, kSide / 3);
    for (auto _ : state) ReduceImage(source, result, kKey, RGB(0, 0, 0), nullptr);
    Count(state);
}

void BM_ReduceAlphaMask(benchmark::State& state) {
    const TSheet& s = Sheet();
    TBitmap source;
    source.Assign(&s.Colours);
    PaintHiddenPixels(source, THiddenPixels::Of(s.Rgba), kKey);
    TBitmap mask, work;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(&source);
        state.ResumeTiming();
        ReduceAlphaMask(work, kKey, kSide / 3, kSide / 3, mask);
    }
    Count(state);
}

void BM_Memcpy(benchmark::State& state) {
    const TSheet& s = Sheet();
    TBitmap copy;
    copy.Assign(&s.Colours);
    for (auto _ : state) {
        for (int y = 0; y < kSide; ++y)
            std::memcpy(copy.ScanLine(y), s.Colours.ScanLine(y), std::size_t{kSide} * 3);
        benchmark::ClobberMemory();
    }
    Count(state);
}
}  // namespace

BENCHMARK(BM_FindPngMask)->Name("Hidden/Find/png_mask")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRgba32)->Name("Hidden/Find/rgba32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindOpaque)->Name("Hidden/Find/opaque24")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Paint, alpha, true)->Name("Hidden/Paint/alpha")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paint, opaque, false)
    ->Name("Hidden/Paint/opaque")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reduce)->Name("Reduce/sheet")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceAlphaMask)->Name("Reduce/alpha_mask")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Name("Memcpy/sheet")->Unit(benchmark::kMillisecond);
