// The row kernels as plain loops over contiguous arrays with restrict-qualified parameters, so
// that the compiler vectorises them. Included by the translation units that compile kernels,
// each for its own instruction set; everything here has internal linkage, and nothing here
// calls an inline function with external linkage, so that no function compiled for one
// instruction set can stand in for another's.
//
// The heaviest steps are reached through an operations class (TOps), so that a translation unit
// can put hand-written loops in their place: TOps::SplitPixels splits pixels into planes as
// SplitPixels does, TOps::AverageRun<Length> turns a run's pixels into samples as SplitPixels
// and AverageFixedBoxes<Length, false> do together, TOps::MixedBoxes<Length> has the contract
// of AverageMixedBoxes<Length> and TOps::ColumnBox<Rows> that of DownShortBox<Rows>. TPlainOps
// passes them to the loops here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Reciprocal.h"
#include "ReduceKernels.h"

#if defined(__GNUC__) || defined(__clang__)
#define VITRANE_KERNEL [[gnu::always_inline]] inline
#define VITRANE_RESTRICT __restrict
#else
#define VITRANE_KERNEL inline
#define VITRANE_RESTRICT
#endif

namespace {

// Box lengths with a kernel of their own; longer boxes go through AverageAnyBoxes.
constexpr int kLongestFixedBox = 4;
static_assert(kLongestFixedBox <= kShortReciprocalLimit);

// Splits `width` 24-bit pixels into planes, zeroing the colour of key pixels; weight is 1 where
// the pixel counts.
VITRANE_KERNEL void SplitPixels(const unsigned char* VITRANE_RESTRICT src, int width,
                                TColorBytes key, unsigned char* VITRANE_RESTRICT blue,
                                unsigned char* VITRANE_RESTRICT green,
                                unsigned char* VITRANE_RESTRICT red,
                                unsigned char* VITRANE_RESTRICT weight) {
    for (int x = 0; x < width; ++x) {
        const unsigned char b = src[3 * x];
        const unsigned char g = src[3 * x + 1];
        const unsigned char r = src[3 * x + 2];
        const bool counts = (b != key.Blue) | (g != key.Green) | (r != key.Red);
        const auto mask = static_cast<unsigned char>(counts ? 0xFF : 0);
        blue[x] = b & mask;
        green[x] = g & mask;
        red[x] = r & mask;
        weight[x] = counts ? 1 : 0;
    }
}

// kShortReciprocal[count] for counts 0 .. MaxCount (0 for 0). Masks ORed together rather than a
// table look-up, so that every vector lane picks its own factor; written as selects, the chain
// becomes a switch that the compiler will not vectorise.
template <int MaxCount>
VITRANE_KERNEL std::uint16_t ShortFactor(std::uint16_t count) {
    std::uint16_t factor = 0;
    for (std::size_t c = 1; c <= MaxCount; ++c) {
        const auto mask = static_cast<std::uint16_t>(count == c ? 0xFFFF : 0);
        factor = static_cast<std::uint16_t>(factor | (mask & kShortReciprocal[c]));
    }
    return factor;
}

// Boxes of Length pixels each, Length known at compile time so the sums unroll. Reads
// Length * boxes samples from each split plane and writes `boxes` samples to each intermediate
// plane. A box with nothing counted, or whose average equals the key colour, becomes a sample
// of weight 0 with colour bytes 0. 16-bit arithmetic throughout: sums are at most 255 * Length.
// With AllCount the caller knows that no pixel is the key colour, and the weight plane is not
// read.
template <int Length, bool AllCount>
VITRANE_KERNEL void AverageFixedBoxes(const unsigned char* VITRANE_RESTRICT blue,
                                      const unsigned char* VITRANE_RESTRICT green,
                                      const unsigned char* VITRANE_RESTRICT red,
                                      const unsigned char* VITRANE_RESTRICT weight, int boxes,
                                      TColorBytes key, unsigned char* VITRANE_RESTRICT outBlue,
                                      unsigned char* VITRANE_RESTRICT outGreen,
                                      unsigned char* VITRANE_RESTRICT outRed,
                                      unsigned char* VITRANE_RESTRICT outWeight) {
    static_assert(Length >= 1);
    for (int i = 0; i < boxes; ++i) {
        std::uint16_t sumBlue = 0, sumGreen = 0, sumRed = 0, count = Length;
        for (int k = 0; k < Length; ++k) {
            sumBlue = static_cast<std::uint16_t>(sumBlue + blue[Length * i + k]);
            sumGreen = static_cast<std::uint16_t>(sumGreen + green[Length * i + k]);
            sumRed = static_cast<std::uint16_t>(sumRed + red[Length * i + k]);
        }
        std::uint16_t factor = kShortReciprocal[Length];
        if constexpr (!AllCount) {
            count = 0;
            for (int k = 0; k < Length; ++k)
                count = static_cast<std::uint16_t>(count + weight[Length * i + k]);
            factor = ShortFactor<Length>(count);
        }
        const std::uint16_t b = DivideByShortCount(sumBlue, factor);
        const std::uint16_t g = DivideByShortCount(sumGreen, factor);
        const std::uint16_t r = DivideByShortCount(sumRed, factor);
        const bool counts = (count != 0) & ((b != key.Blue) | (g != key.Green) | (r != key.Red));
        const auto mask = static_cast<std::uint16_t>(counts ? 0xFF : 0);
        outBlue[i] = static_cast<unsigned char>(b & mask);
        outGreen[i] = static_cast<unsigned char>(g & mask);
        outRed[i] = static_cast<unsigned char>(r & mask);
        outWeight[i] = counts ? 1 : 0;
    }
}

// Boxes are taken in blocks, and a block in which every pixel counts (a photograph, the inside
// of a figure) or none does (the ground around figures) gets a cheaper kernel. 32 boxes fill
// whole AVX2 vectors.
constexpr int kBlockBoxes = 32;

// AverageFixedBoxes<Length, false>, block by block.
template <int Length>
VITRANE_KERNEL void AverageFixedBlocks(const unsigned char* blue, const unsigned char* green,
                                       const unsigned char* red, const unsigned char* weight,
                                       int boxes, TColorBytes key, unsigned char* outBlue,
                                       unsigned char* outGreen, unsigned char* outRed,
                                       unsigned char* outWeight) {
    int i = 0;
    for (; i + kBlockBoxes <= boxes; i += kBlockBoxes) {
        const int s = Length * i;
        unsigned char all = 1, any = 0;
        for (int k = 0; k < Length * kBlockBoxes; ++k) {
            all &= weight[s + k];
            any |= weight[s + k];
        }
        if (all != 0) {
            AverageFixedBoxes<Length, true>(blue + s, green + s, red + s, weight + s, kBlockBoxes,
                                            key, outBlue + i, outGreen + i, outRed + i,
                                            outWeight + i);
        } else if (any == 0) {
            for (int k = i; k < i + kBlockBoxes; ++k)
                outBlue[k] = outGreen[k] = outRed[k] = outWeight[k] = 0;
        } else {
            AverageFixedBoxes<Length, false>(blue + s, green + s, red + s, weight + s, kBlockBoxes,
                                             key, outBlue + i, outGreen + i, outRed + i,
                                             outWeight + i);
        }
    }
    const int s = Length * i;
    AverageFixedBoxes<Length, false>(blue + s, green + s, red + s, weight + s, boxes - i, key,
                                     outBlue + i, outGreen + i, outRed + i, outWeight + i);
}

// Boxes without pixels, where the target is wider than the source: samples of weight 0.
VITRANE_KERNEL void EmptyBoxes(int boxes, unsigned char* out, int w) {
    for (int plane = 0; plane < 4; ++plane)
        for (int k = 0; k < boxes; ++k) out[plane * w + k] = 0;
}

// Boxes of Length or Length + 1 pixels, given by their boundaries, where lengths alternate too
// often for runs (a reduction to 70 %, say). Branch-free: the optional last pixel is always read
// and masked out where the box lacks it, which may read up to kSplitPadding bytes past the
// weight plane.
template <int Length>
VITRANE_KERNEL void AverageMixedBoxes(
    const unsigned char* VITRANE_RESTRICT blue, const unsigned char* VITRANE_RESTRICT green,
    const unsigned char* VITRANE_RESTRICT red, const unsigned char* VITRANE_RESTRICT weight,
    const int* VITRANE_RESTRICT boxStart, int boxes, TColorBytes key,
    unsigned char* VITRANE_RESTRICT outBlue, unsigned char* VITRANE_RESTRICT outGreen,
    unsigned char* VITRANE_RESTRICT outRed, unsigned char* VITRANE_RESTRICT outWeight) {
    static_assert(Length + 1 <= kShortReciprocalLimit && Length < kSplitPadding);
    for (int x = 0; x < boxes; ++x) {
        const int s = boxStart[x];
        const auto last = static_cast<unsigned char>(boxStart[x + 1] - s > Length ? 0xFF : 0);
        std::uint16_t sumBlue = blue[s + Length] & last, sumGreen = green[s + Length] & last,
                      sumRed = red[s + Length] & last, count = weight[s + Length] & last;
        for (int k = 0; k < Length; ++k) {
            sumBlue = static_cast<std::uint16_t>(sumBlue + blue[s + k]);
            sumGreen = static_cast<std::uint16_t>(sumGreen + green[s + k]);
            sumRed = static_cast<std::uint16_t>(sumRed + red[s + k]);
            count = static_cast<std::uint16_t>(count + weight[s + k]);
        }
        const std::uint16_t factor = kShortReciprocal[count];
        const std::uint16_t b = DivideByShortCount(sumBlue, factor);
        const std::uint16_t g = DivideByShortCount(sumGreen, factor);
        const std::uint16_t r = DivideByShortCount(sumRed, factor);
        const bool counts = (count != 0) & ((b != key.Blue) | (g != key.Green) | (r != key.Red));
        const auto mask = static_cast<std::uint16_t>(counts ? 0xFF : 0);
        outBlue[x] = static_cast<unsigned char>(b & mask);
        outGreen[x] = static_cast<unsigned char>(g & mask);
        outRed[x] = static_cast<unsigned char>(r & mask);
        outWeight[x] = counts ? 1 : 0;
    }
}

// Boxes of any length, given by their boundaries; one box at a time.
VITRANE_KERNEL void AverageAnyBoxes(
    const unsigned char* VITRANE_RESTRICT blue, const unsigned char* VITRANE_RESTRICT green,
    const unsigned char* VITRANE_RESTRICT red, const unsigned char* VITRANE_RESTRICT weight,
    const int* VITRANE_RESTRICT boxStart, int firstBox, int boxes, TColorBytes key,
    unsigned char* VITRANE_RESTRICT outBlue, unsigned char* VITRANE_RESTRICT outGreen,
    unsigned char* VITRANE_RESTRICT outRed, unsigned char* VITRANE_RESTRICT outWeight) {
    for (int x = firstBox; x < firstBox + boxes; ++x) {
        std::uint64_t sumBlue = 0, sumGreen = 0, sumRed = 0, count = 0;
        for (int s = boxStart[x]; s < boxStart[x + 1]; ++s) {
            sumBlue += blue[s];
            sumGreen += green[s];
            sumRed += red[s];
            count += weight[s];
        }
        std::uint64_t b = 0, g = 0, r = 0;
        if (count != 0 && count <= kReciprocalLimit) {
            const auto c = static_cast<std::uint32_t>(count);
            b = DivideByCount(static_cast<std::uint32_t>(sumBlue), c);
            g = DivideByCount(static_cast<std::uint32_t>(sumGreen), c);
            r = DivideByCount(static_cast<std::uint32_t>(sumRed), c);
        } else if (count != 0) {
            b = sumBlue / count;
            g = sumGreen / count;
            r = sumRed / count;
        }
        const bool counts = (count != 0) & ((b != key.Blue) | (g != key.Green) | (r != key.Red));
        outBlue[x] = counts ? static_cast<unsigned char>(b) : 0;
        outGreen[x] = counts ? static_cast<unsigned char>(g) : 0;
        outRed[x] = counts ? static_cast<unsigned char>(r) : 0;
        outWeight[x] = counts ? 1 : 0;
    }
}

// Adds `rows` intermediate rows, starting at `first` and `stride` bytes apart, into acc
// (4 * width entries: the sums of the three colour planes and the weight plane).
template <class TAcc>
VITRANE_KERNEL void AddRows(const unsigned char* VITRANE_RESTRICT first, std::size_t stride,
                            int rows, int width, TAcc* VITRANE_RESTRICT acc) {
    const int planes = 4 * width;
    for (int i = 0; i < planes; ++i) acc[i] = first[i];
    for (int r = 1; r < rows; ++r) {
        const unsigned char* VITRANE_RESTRICT mid = first + static_cast<std::size_t>(r) * stride;
        for (int i = 0; i < planes; ++i) acc[i] = static_cast<TAcc>(acc[i] + mid[i]);
    }
}

// One output row from a box of Rows intermediate rows, Rows known at compile time: the rows
// are added and averaged in one sweep, with no accumulator rows. out (3 * width bytes) must not
// overlap the box.
template <int Rows>
VITRANE_KERNEL void DownShortBox(const unsigned char* VITRANE_RESTRICT first, std::size_t stride,
                                 int width, TColorBytes back, unsigned char* VITRANE_RESTRICT out) {
    for (int x = 0; x < width; ++x) {
        std::uint16_t sumBlue = 0, sumGreen = 0, sumRed = 0, count = 0;
        for (int r = 0; r < Rows; ++r) {
            const unsigned char* row = first + static_cast<std::size_t>(r) * stride;
            sumBlue = static_cast<std::uint16_t>(sumBlue + row[x]);
            sumGreen = static_cast<std::uint16_t>(sumGreen + row[width + x]);
            sumRed = static_cast<std::uint16_t>(sumRed + row[2 * width + x]);
            count = static_cast<std::uint16_t>(count + row[3 * width + x]);
        }
        const std::uint16_t factor = ShortFactor<Rows>(count);
        // An empty box has sums and factor 0, so ORing in the background under a mask fills it.
        const auto empty = static_cast<std::uint16_t>(count == 0 ? 0xFF : 0);
        out[3 * x] =
            static_cast<unsigned char>(DivideByShortCount(sumBlue, factor) | (back.Blue & empty));
        out[3 * x + 1] =
            static_cast<unsigned char>(DivideByShortCount(sumGreen, factor) | (back.Green & empty));
        out[3 * x + 2] =
            static_cast<unsigned char>(DivideByShortCount(sumRed, factor) | (back.Red & empty));
    }
}

template <class TAcc>
VITRANE_KERNEL void WriteAnyAverages(const TAcc* VITRANE_RESTRICT acc, int width, TColorBytes back,
                                     unsigned char* VITRANE_RESTRICT out) {
    const TAcc* blue = acc;
    const TAcc* green = acc + width;
    const TAcc* red = acc + 2 * width;
    const TAcc* count = acc + 3 * width;
    for (int x = 0; x < width; ++x) {
        const TAcc c = count[x];
        if (c == 0) {
            out[3 * x] = back.Blue;
            out[3 * x + 1] = back.Green;
            out[3 * x + 2] = back.Red;
        } else if (c <= kReciprocalLimit) {
            const auto c32 = static_cast<std::uint32_t>(c);
            out[3 * x] =
                static_cast<unsigned char>(DivideByCount(static_cast<std::uint32_t>(blue[x]), c32));
            out[3 * x + 1] = static_cast<unsigned char>(
                DivideByCount(static_cast<std::uint32_t>(green[x]), c32));
            out[3 * x + 2] =
                static_cast<unsigned char>(DivideByCount(static_cast<std::uint32_t>(red[x]), c32));
        } else {
            out[3 * x] = static_cast<unsigned char>(blue[x] / c);
            out[3 * x + 1] = static_cast<unsigned char>(green[x] / c);
            out[3 * x + 2] = static_cast<unsigned char>(red[x] / c);
        }
    }
}

// One run of boxes as the kernels see it: where its pixels come from, where they may be split
// into planes (each plane at the run's first pixel) and where its samples go (each
// intermediate plane at the run's first box).
struct TRunPlanes {
    const unsigned char* Src;
    unsigned char* Split[4];
    unsigned char* Out[4];
    int Boxes;
};

// The plain loops, for translation units with nothing better.
struct TPlainOps {
    VITRANE_KERNEL static void SplitPixels(const unsigned char* src, int width, TColorBytes key,
                                           unsigned char* const* planes) {
        ::SplitPixels(src, width, key, planes[0], planes[1], planes[2], planes[3]);
    }
    template <int Length>
    VITRANE_KERNEL static void AverageRun(const TRunPlanes& run, TColorBytes key) {
        SplitPixels(run.Src, run.Boxes * Length, key, run.Split);
        AverageFixedBlocks<Length>(run.Split[0], run.Split[1], run.Split[2], run.Split[3],
                                   run.Boxes, key, run.Out[0], run.Out[1], run.Out[2], run.Out[3]);
    }
    template <int Length>
    VITRANE_KERNEL static void MixedBoxes(const unsigned char* const* planes, const int* boxStart,
                                          int boxes, TColorBytes key, unsigned char* const* out) {
        AverageMixedBoxes<Length>(planes[0], planes[1], planes[2], planes[3], boxStart, boxes, key,
                                  out[0], out[1], out[2], out[3]);
    }
    template <int Rows>
    VITRANE_KERNEL static void ColumnBox(const unsigned char* first, std::size_t stride, int width,
                                         TColorBytes back, unsigned char* out) {
        DownShortBox<Rows>(first, stride, width, back, out);
    }
};

// One source row into one intermediate row. split holds four planes of SrcWidth samples, and
// kSplitPadding zero bytes after them.
template <class TOps>
VITRANE_KERNEL void AcrossRow(const TAcrossPlan& plan, const unsigned char* src,
                              unsigned char* split, unsigned char* mid) {
    const int n = plan.SrcWidth;
    const int w = plan.DstWidth;
    unsigned char* const p[4] = {split, split + n, split + 2 * n, split + 3 * n};
    unsigned char* const o[4] = {mid, mid + w, mid + 2 * w, mid + 3 * w};
    if (plan.RunCount == 0) {
        TOps::SplitPixels(src, n, plan.Key, p);
        switch (n / w) {
            case 0:
                TOps::template MixedBoxes<0>(p, plan.BoxStart, w, plan.Key, o);
                break;
            case 1:
                TOps::template MixedBoxes<1>(p, plan.BoxStart, w, plan.Key, o);
                break;
            case 2:
                TOps::template MixedBoxes<2>(p, plan.BoxStart, w, plan.Key, o);
                break;
            case 3:
                TOps::template MixedBoxes<3>(p, plan.BoxStart, w, plan.Key, o);
                break;
            default:
                AverageAnyBoxes(p[0], p[1], p[2], p[3], plan.BoxStart, 0, w, plan.Key, o[0], o[1],
                                o[2], o[3]);
        }
        return;
    }
    for (int i = 0; i < plan.RunCount; ++i) {
        const TBoxRun& run = plan.Runs[i];
        const int s = run.SrcStart;
        const int d = run.DstStart;
        const TRunPlanes planes{src + 3 * s,
                                {p[0] + s, p[1] + s, p[2] + s, p[3] + s},
                                {o[0] + d, o[1] + d, o[2] + d, o[3] + d},
                                run.Boxes};
        switch (run.Length) {
            case 0:
                EmptyBoxes(run.Boxes, o[0] + d, w);
                break;
            case 1:
                TOps::template AverageRun<1>(planes, plan.Key);
                break;
            case 2:
                TOps::template AverageRun<2>(planes, plan.Key);
                break;
            case 3:
                TOps::template AverageRun<3>(planes, plan.Key);
                break;
            case 4:
                TOps::template AverageRun<4>(planes, plan.Key);
                break;
            default:
                TOps::SplitPixels(planes.Src, run.Boxes * run.Length, plan.Key, planes.Split);
                AverageAnyBoxes(p[0], p[1], p[2], p[3], plan.BoxStart, d, run.Boxes, plan.Key, o[0],
                                o[1], o[2], o[3]);
        }
    }
}

static_assert(5 <= kShortReciprocalLimit, "DownRow sends boxes of up to 5 rows to DownShortBox");

// One output row of the vertical pass from the `rows` intermediate rows starting at `first`.
// out may be the storage of the first of them (and no other): a short box is then averaged
// into `scratch` (3 * width bytes) and copied; a long one is summed into acc (4 * width entries)
// before anything is written. TAcc must hold 255 * rows.
template <class TOps, class TAcc>
VITRANE_KERNEL void DownRow(const unsigned char* first, std::size_t stride, int rows, int width,
                            TColorBytes back, TAcc* acc, unsigned char* scratch,
                            unsigned char* out) {
    unsigned char* shortOut = out == first ? scratch : out;
    switch (rows) {
        case 0:
            for (int x = 0; x < width; ++x) {
                out[3 * x] = back.Blue;
                out[3 * x + 1] = back.Green;
                out[3 * x + 2] = back.Red;
            }
            return;
        case 1:
            TOps::template ColumnBox<1>(first, stride, width, back, shortOut);
            break;
        case 2:
            TOps::template ColumnBox<2>(first, stride, width, back, shortOut);
            break;
        case 3:
            TOps::template ColumnBox<3>(first, stride, width, back, shortOut);
            break;
        case 4:
            TOps::template ColumnBox<4>(first, stride, width, back, shortOut);
            break;
        case 5:
            TOps::template ColumnBox<5>(first, stride, width, back, shortOut);
            break;
        default:
            AddRows(first, stride, rows, width, acc);
            WriteAnyAverages(acc, width, back, out);
            return;
    }
    if (shortOut == scratch)
        std::memcpy(out, scratch, static_cast<std::size_t>(width) * kBytesPerPixel);
}

}  // namespace
