// Every implementation against a deliberately naive reduction, over seeded random rasters. The
// naive one takes its boxes straight from floor(k * N / n) and keeps every pass in a raster of
// its own; it shares no code with the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "ReduceKernels.h"
#include "test_raster.h"

namespace {

int Boundary(int k, int samples, int outputs) {
    return static_cast<int>(std::int64_t{k} * samples / outputs);
}

struct TSum {
    std::uint64_t Blue = 0, Green = 0, Red = 0, Count = 0;
};

TColorBytes Average(const TSum& sum, TColorBytes empty) {
    if (sum.Count == 0) return empty;
    return Bgr(static_cast<int>(sum.Blue / sum.Count), static_cast<int>(sum.Green / sum.Count),
               static_cast<int>(sum.Red / sum.Count));
}

void Add(TSum& sum, TColorBytes pixel, TColorBytes key) {
    if (pixel == key) return;
    sum.Blue += pixel.Blue;
    sum.Green += pixel.Green;
    sum.Red += pixel.Red;
    ++sum.Count;
}

TRaster NaiveReduce(const TRaster& src, int width, int height, TColor trans, TColor back) {
    const TColorBytes key = SplitColor(trans);
    TRaster across(width, src.Height());
    for (int y = 0; y < src.Height(); ++y) {
        for (int x = 0; x < width; ++x) {
            TSum sum;
            for (int s = Boundary(x, src.Width(), width); s < Boundary(x + 1, src.Width(), width);
                 ++s)
                Add(sum, src.Get(s, y), key);
            across.Set(x, y, Average(sum, key));
        }
    }
    TRaster result(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            TSum sum;
            for (int s = Boundary(y, src.Height(), height);
                 s < Boundary(y + 1, src.Height(), height); ++s)
                Add(sum, across.Get(x, s), key);
            result.Set(x, y, Average(sum, SplitColor(back)));
        }
    }
    return result;
}

// Raw generator output only, so every standard library draws the same rasters.
class TDraw {
  public:
    explicit TDraw(std::uint32_t seed) : FRandom(seed) {}
    std::uint32_t Bits() { return static_cast<std::uint32_t>(FRandom()); }
    int Below(int bound) { return static_cast<int>(Bits() % static_cast<std::uint32_t>(bound)); }
    int Between(int low, int high) { return low + Below(high - low + 1); }
    TColorBytes AnyColor() {
        const std::uint32_t bits = Bits();
        return Bgr(static_cast<int>(bits & 0xFF), static_cast<int>((bits >> 8) & 0xFF),
                   static_cast<int>((bits >> 16) & 0xFF));
    }

  private:
    std::mt19937 FRandom;
};

// One channel of the key moved by `step`, kept within a byte.
unsigned char Nudge(unsigned char value, int step) {
    return static_cast<unsigned char>(std::clamp(value + step, 0, 255));
}

// Rasters with keyPercent % of key pixels; the rest, by the raster's mood, arbitrary colours,
// a few colours (one of them a step from the key), or colours within a step of the key in every
// channel, whose averages often land on the key itself.
TRaster RandomRaster(TDraw& draw, int width, int height, TColorBytes key, int keyPercent) {
    std::vector<TColorBytes> palette{draw.AnyColor(), draw.AnyColor(), draw.AnyColor()};
    TColorBytes nearKey = key;
    nearKey.Green = static_cast<unsigned char>(nearKey.Green ^ 1);
    palette.push_back(nearKey);
    const int mood = draw.Below(3);
    TRaster raster(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            TColorBytes pixel = key;
            if (draw.Below(100) < keyPercent) {
                pixel = key;
            } else if (mood == 0) {
                pixel = draw.AnyColor();
            } else if (mood == 1) {
                pixel = palette[static_cast<std::size_t>(draw.Below(4))];
            } else {
                pixel =
                    Bgr(Nudge(key.Blue, draw.Between(-1, 1)), Nudge(key.Green, draw.Between(-1, 1)),
                        Nudge(key.Red, draw.Between(-1, 1)));
            }
            raster.Set(x, y, pixel);
        }
    }
    return raster;
}

struct TShape {
    int SrcWidth, SrcHeight, DstWidth, DstHeight;
};

void ExpectAllAgree(const TRaster& src, const TShape& shape, TColor trans, TColor back,
                    const char* what) {
    const TRaster expected = NaiveReduce(src, shape.DstWidth, shape.DstHeight, trans, back);
    for (const TReduceImpl& impl : AllReduceImpls()) {
        const TRaster got = Reduced(impl, src, shape.DstWidth, shape.DstHeight, trans, back);
        ASSERT_EQ(got, expected) << impl.Name << " " << what << " " << shape.SrcWidth << "x"
                                 << shape.SrcHeight << " -> " << shape.DstWidth << "x"
                                 << shape.DstHeight << "\nsource " << Describe(src);
    }
}

TEST(ReduceRowsRandom, SmallRastersOfEveryShape) {
    TDraw draw(20240611);
    for (int round = 0; round < 400; ++round) {
        TShape shape{};
        shape.SrcWidth = draw.Between(1, 40);
        shape.SrcHeight = draw.Between(1, 12);
        shape.DstWidth = draw.Between(1, shape.SrcWidth + 6);
        shape.DstHeight = draw.Between(1, shape.SrcHeight + 4);
        const TColorBytes key = draw.AnyColor();
        const TColor trans = Rgb(key.Red, key.Green, key.Blue) | (draw.Below(2) << 24);
        const TColorBytes backBytes = draw.Below(4) == 0 ? key : draw.AnyColor();
        const TColor back = Rgb(backBytes.Red, backBytes.Green, backBytes.Blue);
        const TRaster src =
            RandomRaster(draw, shape.SrcWidth, shape.SrcHeight, key, draw.Between(0, 90));
        ExpectAllAgree(src, shape, trans, back, "random shape");
    }
}

// Whole-number ratios and near-whole ones, where ReduceRows runs its fixed-length kernels over
// long runs of boxes, with widths that leave vector remainders of every size.
TEST(ReduceRowsRandom, RunsOfEqualBoxes) {
    TDraw draw(7);
    for (int round = 0; round < 120; ++round) {
        const int length = draw.Between(1, 6);
        const int boxes = draw.Between(1, 90);
        TShape shape{};
        shape.DstWidth = boxes;
        shape.SrcWidth = boxes * length + (draw.Below(3) == 0 ? draw.Below(boxes) : 0);
        shape.DstHeight = draw.Between(1, 5);
        shape.SrcHeight = shape.DstHeight * draw.Between(1, 4) + draw.Below(3);
        const TColorBytes key = draw.AnyColor();
        // No key at all, none but the key, or a mixture: each takes its own shortcut.
        const int keyPercent =
            std::array{0, 100, draw.Between(1, 60)}[static_cast<std::size_t>(draw.Below(3))];
        const TRaster src = RandomRaster(draw, shape.SrcWidth, shape.SrcHeight, key, keyPercent);
        ExpectAllAgree(src, shape, Rgb(key.Red, key.Green, key.Blue), Rgb(1, 2, 3), "runs");
    }
}

// Rows long enough for every vector loop to run many times and stop anywhere, at any ratio.
TEST(ReduceRowsRandom, WideRasters) {
    TDraw draw(31337);
    for (int round = 0; round < 60; ++round) {
        TShape shape{};
        shape.SrcWidth = draw.Between(100, 700);
        shape.SrcHeight = draw.Between(1, 7);
        shape.DstWidth = draw.Between(1, shape.SrcWidth + 20);
        shape.DstHeight = draw.Between(1, shape.SrcHeight + 2);
        const TColorBytes key = draw.AnyColor();
        const TRaster src =
            RandomRaster(draw, shape.SrcWidth, shape.SrcHeight, key, draw.Between(0, 70));
        ExpectAllAgree(src, shape, Rgb(key.Red, key.Green, key.Blue), Rgb(4, 5, 6), "wide");
    }
}

// Boxes longer than the reciprocal table reaches fall back to division.
TEST(ReduceRowsRandom, LongBoxes) {
    TDraw draw(99);
    for (const TShape shape : {TShape{600, 3, 2, 1}, TShape{3, 600, 1, 2}, TShape{700, 2, 1, 1},
                               TShape{257, 300, 1, 1}, TShape{520, 520, 2, 2}}) {
        const TColorBytes key = draw.AnyColor();
        for (const int keyPercent : {0, 30, 95}) {
            const TRaster src =
                RandomRaster(draw, shape.SrcWidth, shape.SrcHeight, key, keyPercent);
            ExpectAllAgree(src, shape, Rgb(key.Red, key.Green, key.Blue), Rgb(9, 8, 7), "long");
        }
    }
}

// ReduceRows picks 16-, 32- or 64-bit accumulators by the tallest box; boxes of more than
// 16843009 rows are beyond any test's means, so each width runs here on the same intermediate
// rows and is checked against sums done here.
TEST(ReduceRowsRandom, VerticalKernelsOfEveryAccumulatorWidth) {
    TDraw draw(5);
    for (const TRowKernels* kernels : KernelSets()) {
        for (int round = 0; round < 60; ++round) {
            const int width = draw.Between(1, 70);
            const int rows = draw.Between(0, 14);
            const TColorBytes back = draw.AnyColor();
            // Intermediate rows: blue, green and red planes, then the weight plane; colour bytes
            // are 0 wherever the weight is 0.
            const auto stride = static_cast<std::size_t>(4 * width);
            std::vector<unsigned char> mid(stride * static_cast<std::size_t>(std::max(rows, 1)));
            std::vector<TSum> sums(static_cast<std::size_t>(width));
            for (int r = 0; r < rows; ++r) {
                unsigned char* row = mid.data() + stride * static_cast<std::size_t>(r);
                for (int x = 0; x < width; ++x) {
                    const bool counts = draw.Below(3) != 0;
                    const TColorBytes c = counts ? draw.AnyColor() : Bgr(0, 0, 0);
                    row[x] = c.Blue;
                    row[width + x] = c.Green;
                    row[2 * width + x] = c.Red;
                    row[3 * width + x] = counts ? 1 : 0;
                    if (!counts) continue;
                    TSum& sum = sums[static_cast<std::size_t>(x)];
                    sum.Blue += c.Blue;
                    sum.Green += c.Green;
                    sum.Red += c.Red;
                    ++sum.Count;
                }
            }
            std::vector<unsigned char> expected;
            for (const TSum& sum : sums) {
                const TColorBytes p = Average(sum, back);
                expected.insert(expected.end(), {p.Blue, p.Green, p.Red});
            }
            std::vector<std::uint16_t> acc16(stride);
            std::vector<std::uint32_t> acc32(stride);
            std::vector<std::uint64_t> acc64(stride);
            std::vector<unsigned char> out16(expected.size(), 0x5A);
            std::vector<unsigned char> out32(expected.size(), 0x5A);
            std::vector<unsigned char> out64(expected.size(), 0x5A);
            std::vector<unsigned char> scratch(expected.size());
            kernels->Down16(mid.data(), stride, rows, width, back, acc16.data(), scratch.data(),
                            out16.data());
            kernels->Down32(mid.data(), stride, rows, width, back, acc32.data(), scratch.data(),
                            out32.data());
            kernels->Down64(mid.data(), stride, rows, width, back, acc64.data(), scratch.data(),
                            out64.data());
            EXPECT_EQ(out16, expected) << kernels->Name << " " << width << " x " << rows;
            EXPECT_EQ(out32, expected) << kernels->Name << " " << width << " x " << rows;
            EXPECT_EQ(out64, expected) << kernels->Name << " " << width << " x " << rows;
        }
    }
}

}  // namespace
