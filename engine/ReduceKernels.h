// The row kernels behind ReduceRows: the plan they follow and the table through which
// ReduceRows calls them.
//
// The horizontal pass turns one source row into one intermediate row in two steps: the 24-bit
// pixels are split into blue, green and red planes with key pixels zeroed, plus a weight plane
// (1 where the pixel counts); then the boxes are summed and averaged plane by plane. An
// intermediate row is four planes of dstWidth bytes: blue, green, red, weight. A weight of 0
// marks a sample the vertical pass must skip, an empty box or an average that came out equal
// to the key colour; its colour bytes are 0, so the vertical pass adds every sample without a
// test. The vertical pass adds the planes of a box's rows and divides once per output pixel.
//
// ReduceLoops.h holds the kernels as plain loops; ReduceKernels.cpp compiles them for any CPU
// of the target architecture, ReduceKernelsSse41.cpp for SSE4.1 and ReduceKernelsAvx2.cpp for
// AVX2, the last with hand-written inner loops where the compiler's own fall short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ProgressCallback.h"
#include "RasterRows.h"

// Consecutive boxes of one length: source pixels SrcStart .. SrcStart + Boxes * Length - 1
// make outputs DstStart .. DstStart + Boxes - 1.
struct TBoxRun {
    int SrcStart = 0;
    int DstStart = 0;
    int Boxes = 0;
    int Length = 0;
};

// Everything the horizontal kernels need, fixed for one run. The arrays belong to the caller.
struct TAcrossPlan {
    int SrcWidth = 0;
    int DstWidth = 0;
    TColorBytes Key;
    const TBoxRun* Runs = nullptr;  // none when the boxes change length too often for runs to pay
    int RunCount = 0;
    const int* BoxStart = nullptr;  // DstWidth + 1 entries: box x is [BoxStart[x], BoxStart[x + 1])
};

// Bytes after the four planes of `split`, which must be 0: kernels may read them and discard
// what they read.
constexpr int kSplitPadding = 64;

// The kernels of one instruction set.
//
// Across reduces one source row into one intermediate row, using `split` (4 * SrcWidth bytes
// and kSplitPadding more) for the planes. Down16, Down32 and Down64 make one result row (3 * width
// bytes at `out`) from the `rows` intermediate rows starting at `first`, `stride` bytes apart; they
// differ in the width of their sums (acc, 4 * width entries) and serve boxes of up to 257 rows, up
// to 16843009 rows and any number. out may be the storage of the first of those rows; `scratch`
// holds 3 * width bytes.
struct TRowKernels {
    const char* Name;
    void (*Across)(const TAcrossPlan& plan, const unsigned char* src, unsigned char* split,
                   unsigned char* mid);
    void (*Down16)(const unsigned char* first, std::size_t stride, int rows, int width,
                   TColorBytes back, std::uint16_t* acc, unsigned char* scratch,
                   unsigned char* out);
    void (*Down32)(const unsigned char* first, std::size_t stride, int rows, int width,
                   TColorBytes back, std::uint32_t* acc, unsigned char* scratch,
                   unsigned char* out);
    void (*Down64)(const unsigned char* first, std::size_t stride, int rows, int width,
                   TColorBytes back, std::uint64_t* acc, unsigned char* scratch,
                   unsigned char* out);
};

// Every kernel set this build has and this CPU runs, fastest first: AVX2, SSE4.1 (both on
// x86-64 only), and last the set compiled for any CPU of the target architecture.
const std::vector<const TRowKernels*>& KernelSets();

// ReduceRows with the given kernels; ReduceRows itself takes the first of KernelSets(). Tests
// call this to check every set.
void ReduceRowsWith(const TRowKernels& kernels, const TRowTable& srcRows, const TRowTable& dstRows,
                    int srcWidth, int dstWidth, TColor transColor, TColor backColor,
                    const ProgressCallback& progress);
