// The row kernels behind ReduceRows, and the plan they follow.
//
// The horizontal pass turns one source row into one intermediate row in two steps: SplitRow
// separates the 24-bit pixels into blue, green and red planes with key pixels zeroed, plus a
// weight plane (1 where the pixel counts); then the boxes are summed and averaged plane by
// plane. An intermediate row is four planes of dstWidth bytes: blue, green, red, weight. A
// weight of 0 marks a sample the vertical pass must skip, an empty box or an average that came
// out equal to the key colour; its colour bytes are 0, so the vertical pass adds every sample
// without a test. The vertical pass adds whole planes into accumulator rows and divides once
// per output pixel.
//
// Each kernel is a plain loop over contiguous arrays with restrict-qualified parameters, so the
// compiler vectorises it. The kernels are always inlined into the functions of
// ReduceKernels.cpp, which compiles them once for any CPU and once more for AVX2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ProgressCallback.h"
#include "RasterRows.h"
#include "Reciprocal.h"

#if defined(__GNUC__) || defined(__clang__)
#define VITRANE_KERNEL [[gnu::always_inline]] inline
#define VITRANE_RESTRICT __restrict
#else
#define VITRANE_KERNEL inline
#define VITRANE_RESTRICT
#endif

// Consecutive boxes of one length: source pixels SrcStart .. SrcStart + Boxes * Length - 1
// make outputs DstStart .. DstStart + Boxes - 1.
struct TBoxRun {
    int SrcStart = 0;
    int DstStart = 0;
    int Boxes = 0;
    int Length = 0;
};

// Box lengths with a kernel of their own; longer boxes go through AverageAnyBoxes.
constexpr int kLongestFixedBox = 4;
static_assert(kLongestFixedBox <= kShortReciprocalLimit);

// Everything the horizontal kernels need, fixed for one run.
struct TAcrossPlan {
    int SrcWidth = 0;
    int DstWidth = 0;
    TColorBytes Key;
    std::vector<TBoxRun> Runs;  // empty when the boxes change length too often for runs to pay
    std::vector<int> BoxStart;  // DstWidth + 1 entries; box x is [BoxStart[x], BoxStart[x + 1])
};

VITRANE_KERNEL void SplitRow(const unsigned char* VITRANE_RESTRICT src, int width, TColorBytes key,
                             unsigned char* VITRANE_RESTRICT blue,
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
template <int Length>
VITRANE_KERNEL void AverageFixedBoxes(const unsigned char* VITRANE_RESTRICT blue,
                                      const unsigned char* VITRANE_RESTRICT green,
                                      const unsigned char* VITRANE_RESTRICT red,
                                      const unsigned char* VITRANE_RESTRICT weight, int boxes,
                                      TColorBytes key, unsigned char* VITRANE_RESTRICT outBlue,
                                      unsigned char* VITRANE_RESTRICT outGreen,
                                      unsigned char* VITRANE_RESTRICT outRed,
                                      unsigned char* VITRANE_RESTRICT outWeight) {
    for (int i = 0; i < boxes; ++i) {
        std::uint16_t sumBlue = 0, sumGreen = 0, sumRed = 0, count = 0;
        for (int k = 0; k < Length; ++k) {
            sumBlue = static_cast<std::uint16_t>(sumBlue + blue[Length * i + k]);
            sumGreen = static_cast<std::uint16_t>(sumGreen + green[Length * i + k]);
            sumRed = static_cast<std::uint16_t>(sumRed + red[Length * i + k]);
            count = static_cast<std::uint16_t>(count + weight[Length * i + k]);
        }
        const std::uint16_t factor = ShortFactor<Length>(count);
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

// One run of boxes of Length pixels, from split planes of n samples into intermediate planes
// of w samples.
template <int Length>
VITRANE_KERNEL void AverageFixedRun(const unsigned char* split, int n, const TBoxRun& run,
                                    TColorBytes key, unsigned char* mid, int w) {
    const unsigned char* in = split + run.SrcStart;
    unsigned char* out = mid + run.DstStart;
    AverageFixedBoxes<Length>(in, in + n, in + 2 * n, in + 3 * n, run.Boxes, key, out, out + w,
                              out + 2 * w, out + 3 * w);
}

VITRANE_KERNEL void AcrossRow(const TAcrossPlan& plan, const unsigned char* src,
                              unsigned char* split, unsigned char* mid) {
    const int n = plan.SrcWidth;
    const int w = plan.DstWidth;
    SplitRow(src, n, plan.Key, split, split + n, split + 2 * n, split + 3 * n);
    if (plan.Runs.empty()) {
        AverageAnyBoxes(split, split + n, split + 2 * n, split + 3 * n, plan.BoxStart.data(), 0, w,
                        plan.Key, mid, mid + w, mid + 2 * w, mid + 3 * w);
        return;
    }
    for (const TBoxRun& run : plan.Runs) {
        switch (run.Length) {
            case 0:
                AverageFixedRun<0>(split, n, run, plan.Key, mid, w);
                break;
            case 1:
                AverageFixedRun<1>(split, n, run, plan.Key, mid, w);
                break;
            case 2:
                AverageFixedRun<2>(split, n, run, plan.Key, mid, w);
                break;
            case 3:
                AverageFixedRun<3>(split, n, run, plan.Key, mid, w);
                break;
            case 4:
                AverageFixedRun<4>(split, n, run, plan.Key, mid, w);
                break;
            default:
                AverageAnyBoxes(split, split + n, split + 2 * n, split + 3 * n,
                                plan.BoxStart.data(), run.DstStart, run.Boxes, plan.Key, mid,
                                mid + w, mid + 2 * w, mid + 3 * w);
        }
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

// Averages of boxes of at most MaxCount rows, from 16-bit sums, into 24-bit pixels.
template <int MaxCount>
VITRANE_KERNEL void WriteShortAverages(const std::uint16_t* VITRANE_RESTRICT acc, int width,
                                       TColorBytes back, unsigned char* VITRANE_RESTRICT out) {
    const std::uint16_t* VITRANE_RESTRICT blue = acc;
    const std::uint16_t* VITRANE_RESTRICT green = acc + width;
    const std::uint16_t* VITRANE_RESTRICT red = acc + 2 * width;
    const std::uint16_t* VITRANE_RESTRICT count = acc + 3 * width;
    for (int x = 0; x < width; ++x) {
        const std::uint16_t factor = ShortFactor<MaxCount>(count[x]);
        // An empty box has sums and factor 0, so adding the background under a mask fills it.
        const auto empty = static_cast<std::uint16_t>(count[x] == 0 ? 0xFF : 0);
        out[3 * x] =
            static_cast<unsigned char>(DivideByShortCount(blue[x], factor) | (back.Blue & empty));
        out[3 * x + 1] =
            static_cast<unsigned char>(DivideByShortCount(green[x], factor) | (back.Green & empty));
        out[3 * x + 2] =
            static_cast<unsigned char>(DivideByShortCount(red[x], factor) | (back.Red & empty));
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
            WritePixel(PixelAt(out, x), back);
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

// One output row of the vertical pass from the `rows` intermediate rows starting at `first`.
// out may be the storage of the first of them, since every row is read before anything is
// written. TAcc must hold 255 * rows.
template <class TAcc>
VITRANE_KERNEL void DownRow(const unsigned char* first, std::size_t stride, int rows, int width,
                            TColorBytes back, TAcc* acc, unsigned char* out) {
    if (rows == 0) {
        for (int x = 0; x < width; ++x) WritePixel(PixelAt(out, x), back);
        return;
    }
    AddRows(first, stride, rows, width, acc);
    if constexpr (sizeof(TAcc) == 2) {
        switch (rows) {
            case 1:
                WriteShortAverages<1>(acc, width, back, out);
                return;
            case 2:
                WriteShortAverages<2>(acc, width, back, out);
                return;
            case 3:
                WriteShortAverages<3>(acc, width, back, out);
                return;
            case 4:
                WriteShortAverages<4>(acc, width, back, out);
                return;
            case 5:
                WriteShortAverages<5>(acc, width, back, out);
                return;
            default:
                break;
        }
    }
    WriteAnyAverages(acc, width, back, out);
}

// The kernels of one instruction set. Down16 serves boxes of up to 257 rows, Down32 up to
// 16843009, Down64 any.
struct TRowKernels {
    const char* Name;
    void (*Across)(const TAcrossPlan& plan, const unsigned char* src, unsigned char* split,
                   unsigned char* mid);
    void (*Down16)(const unsigned char* first, std::size_t stride, int rows, int width,
                   TColorBytes back, std::uint16_t* acc, unsigned char* out);
    void (*Down32)(const unsigned char* first, std::size_t stride, int rows, int width,
                   TColorBytes back, std::uint32_t* acc, unsigned char* out);
    void (*Down64)(const unsigned char* first, std::size_t stride, int rows, int width,
                   TColorBytes back, std::uint64_t* acc, unsigned char* out);
};

// The kernels compiled for any CPU of the target architecture.
const TRowKernels& PortableKernels();
// The kernels compiled for AVX2, or nullptr where this build or this CPU has none.
const TRowKernels* Avx2Kernels();

// ReduceRows with the given kernels; ReduceRows itself picks the fastest the CPU runs. Tests
// call this to check every set the build has.
void ReduceRowsWith(const TRowKernels& kernels, const TRowTable& srcRows, const TRowTable& dstRows,
                    int srcWidth, int dstWidth, TColor transColor, TColor backColor,
                    const ProgressCallback& progress);
