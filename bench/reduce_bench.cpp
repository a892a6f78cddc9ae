// ReduceRows on rasters made here with a fixed seed, each beside a memcpy of the same source
// (the floor: no reduction can read its source faster than a copy does). Every ReduceRows
// benchmark first checks its result against ReduceRowsReference and refuses to run otherwise.
//
//   photo        6000 x 4000, smooth detail plus noise, no key colour
//   photo_keyed  the same with 38 % of it the key colour, in one ragged-edged region
//   sprites      2048 x 2048 sheet of figures on the key colour
//
// Each is reduced to a third of its width and height; photo_70pct (to 70 %) shows the path
// for boxes whose lengths alternate. ReduceRowsWith/<kernels>/photo measures each kernel set
// the CPU runs (ReduceRows takes the first), ReduceRowsReference the plain loop everything is
// checked against.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ReduceKernels.h"
#include "ReduceRows.h"

namespace {

constexpr TColor kKey = 0xFF00FF;  // magenta
constexpr TColor kBack = 0x202020;

// A raster in one block, rows padded to 4 bytes as bitmaps have them.
struct TBenchRaster {
    int Width = 0;
    int Height = 0;
    std::size_t Stride = 0;
    std::vector<unsigned char> Bytes;
    double KeyShare = 0;

    TBenchRaster(int width, int height)
        : Width(width),
          Height(height),
          Stride((static_cast<std::size_t>(width) * 3 + 3) / 4 * 4),
          Bytes(Stride * static_cast<std::size_t>(height)) {}

    unsigned char* Pixel(int x, int y) {
        return Bytes.data() + static_cast<std::size_t>(y) * Stride +
               static_cast<std::size_t>(x) * 3;
    }
    TRowTable Rows() {
        TRowTable rows;
        for (int y = 0; y < Height; ++y)
            rows.push_back(Bytes.data() + static_cast<std::size_t>(y) * Stride);
        return rows;
    }
    void MeasureKeyShare() {
        std::size_t keyed = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const unsigned char* p = Pixel(x, y);
                keyed += p[0] == 0xFF && p[1] == 0x00 && p[2] == 0xFF;
            }
        KeyShare = static_cast<double>(keyed) / (static_cast<double>(Width) * Height);
    }
};

unsigned char Clamp(double v) {
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Smooth gradients and waves for detail, a little noise on top, never exactly the key colour.
TBenchRaster MakePhoto(bool keyed) {
    TBenchRaster raster(6000, 4000);
    std::mt19937 random(1234);
    for (int y = 0; y < raster.Height; ++y) {
        for (int x = 0; x < raster.Width; ++x) {
            const std::uint32_t noise = static_cast<std::uint32_t>(random());
            const double base = 100 + 60 * std::sin(x * 0.004 + y * 0.003) +
                                40 * std::cos(x * 0.021) * std::sin(y * 0.017);
            unsigned char* p = raster.Pixel(x, y);
            p[0] = Clamp(base * 0.8 + static_cast<double>(noise & 15));
            p[1] = Clamp(base + static_cast<double>((noise >> 4) & 15));
            p[2] = Clamp(base * 1.1 + 20 * std::sin(y * 0.01) +
                         static_cast<double>((noise >> 8) & 15));
            if (p[0] == 0xFF && p[1] == 0x00 && p[2] == 0xFF) p[1] = 1;
        }
    }
    if (keyed) {
        // Outside a ragged ellipse, as a figure cut out of its background: 38 % of the area.
        const double cx = raster.Width / 2.0, cy = raster.Height / 2.0;
        for (int y = 0; y < raster.Height; ++y) {
            for (int x = 0; x < raster.Width; ++x) {
                const double dx = (x - cx) / (0.4440 * raster.Width);
                const double dy = (y - cy) / (0.4440 * raster.Height);
                const double angle = std::atan2(dy, dx);
                const double edge = 1 + 0.05 * std::sin(angle * 23) + 0.02 * std::sin(angle * 97);
                if (dx * dx + dy * dy > edge * edge) {
                    unsigned char* p = raster.Pixel(x, y);
                    p[0] = 0xFF;
                    p[1] = 0x00;
                    p[2] = 0xFF;
                }
            }
        }
    }
    raster.MeasureKeyShare();
    return raster;
}

// 32 x 32 cells of 64 pixels, each holding one figure (a filled blob with a darker outline) of
// its own colour on the key colour.
TBenchRaster MakeSprites() {
    TBenchRaster raster(2048, 2048);
    std::mt19937 random(5678);
    for (int y = 0; y < raster.Height; ++y)
        for (int x = 0; x < raster.Width; ++x) {
            unsigned char* p = raster.Pixel(x, y);
            p[0] = 0xFF;
            p[1] = 0x00;
            p[2] = 0xFF;
        }
    for (int cy = 0; cy < 32; ++cy) {
        for (int cx = 0; cx < 32; ++cx) {
            const std::uint32_t look = static_cast<std::uint32_t>(random());
            const double radius = 14 + (look & 15);
            const double wobble = 1 + ((look >> 4) & 7);
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    const double dx = x - 31.5, dy = y - 31.5;
                    const double r = std::sqrt(dx * dx + dy * dy);
                    const double edge = radius + 3 * std::sin(std::atan2(dy, dx) * wobble);
                    if (r > edge) continue;
                    const double shade = r > edge - 2 ? 0.5 : 1.0 - r / 80;
                    unsigned char* p = raster.Pixel(cx * 64 + x, cy * 64 + y);
                    p[0] = Clamp(((look >> 8) & 255) * shade);
                    p[1] = Clamp(((look >> 16) & 255) * shade);
                    p[2] = Clamp(((look >> 24) & 127) * shade);
                }
            }
        }
    }
    raster.MeasureKeyShare();
    return raster;
}

TBenchRaster& Image(const std::string& name) {
    static std::map<std::string, TBenchRaster> images;
    auto found = images.find(name);
    if (found == images.end()) {
        TBenchRaster made = name == "sprites" ? MakeSprites() : MakePhoto(name == "photo_keyed");
        found = images.emplace(name, std::move(made)).first;
    }
    return found->second;
}

std::int64_t SourceBytes(const TBenchRaster& src) {
    return static_cast<std::int64_t>(src.Width) * src.Height * 3;
}

void SetCounters(benchmark::State& state, const TBenchRaster& src, int width, int height) {
    state.SetBytesProcessed(state.iterations() * SourceBytes(src));
    state.counters["key_share"] = src.KeyShare;
    state.SetLabel(std::to_string(src.Width) + "x" + std::to_string(src.Height) + " -> " +
                   std::to_string(width) + "x" + std::to_string(height));
}

using TReduceFn = std::function<void(const TRowTable&, const TRowTable&, int, int, TColor, TColor,
                                     const ProgressCallback&)>;

// Reduces the named image to numerator / denominator of its width and height.
void BM_ReduceRows(benchmark::State& state, const std::string& name, int numerator, int denominator,
                   const TReduceFn& reduce) {
    TBenchRaster& src = Image(name);
    const int width = src.Width * numerator / denominator;
    const int height = src.Height * numerator / denominator;
    TBenchRaster dst(width, height);
    TBenchRaster check(width, height);
    const TRowTable srcRows = src.Rows();
    const TRowTable dstRows = dst.Rows();
    ReduceRowsReference(srcRows, check.Rows(), src.Width, width, kKey, kBack, {});
    reduce(srcRows, dstRows, src.Width, width, kKey, kBack, {});
    if (dst.Bytes != check.Bytes) {
        state.SkipWithError("result differs from ReduceRowsReference");
        return;
    }
    for (auto _ : state) {
        reduce(srcRows, dstRows, src.Width, width, kKey, kBack, {});
        benchmark::DoNotOptimize(dst.Bytes.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, src, width, height);
}

void BM_Memcpy(benchmark::State& state, const std::string& name) {
    TBenchRaster& src = Image(name);
    std::vector<unsigned char> copy(src.Bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), src.Bytes.data(), src.Bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, src, src.Width, src.Height);
}

void RegisterAll() {
    for (const char* name : {"photo", "photo_keyed", "sprites"}) {
        benchmark::RegisterBenchmark((std::string("ReduceRows/") + name).c_str(), BM_ReduceRows,
                                     std::string(name), 1, 3, ReduceRows)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Memcpy/") + name).c_str(), BM_Memcpy,
                                     std::string(name))
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("ReduceRows/photo_70pct", BM_ReduceRows, std::string("photo"), 7,
                                 10, ReduceRows)
        ->Unit(benchmark::kMillisecond);
    // Each kernel set this CPU runs, the first being what ReduceRows takes.
    for (const TRowKernels* kernels : KernelSets()) {
        const TReduceFn reduce = [kernels](const TRowTable& src, const TRowTable& dst, int srcWidth,
                                           int dstWidth, TColor trans, TColor back,
                                           const ProgressCallback& progress) {
            ReduceRowsWith(*kernels, src, dst, srcWidth, dstWidth, trans, back, progress);
        };
        benchmark::RegisterBenchmark(
            (std::string("ReduceRowsWith/") + kernels->Name + "/photo").c_str(), BM_ReduceRows,
            std::string("photo"), 1, 3, reduce)
            ->Unit(benchmark::kMillisecond);
    }
    // The plain loop everything else is measured against.
    for (const char* name : {"photo", "photo_keyed", "sprites"}) {
        benchmark::RegisterBenchmark((std::string("ReduceRowsReference/") + name).c_str(),
                                     BM_ReduceRows, std::string(name), 1, 3, ReduceRowsReference)
            ->Unit(benchmark::kMillisecond);
    }
}

const bool kRegistered = (RegisterAll(), true);

}  // namespace
