#include "ReduceRows.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ReduceInputs.h"
#include "ReduceKernels.h"

namespace {

// A run pays off only when it spans several boxes; where lengths alternate (a reduction to 70 %,
// say) the boxes are taken one at a time instead.
constexpr int kBoxesPerRun = 8;

// First sample of box k along a line of `samples` reduced to `outputs`. The product is 64-bit
// so that no size overflows it.
int BoxStart(int k, int samples, int outputs) {
    return static_cast<int>(static_cast<std::int64_t>(k) * samples / outputs);
}

// The horizontal boxes of a run, and the plan that lends them to the kernels.
struct TAcrossBoxes {
    std::vector<int> BoxStart;
    std::vector<TBoxRun> Runs;
    TAcrossPlan Plan;
};

void MakeAcrossBoxes(const TReduceShape& shape, TColorBytes key, TAcrossBoxes& boxes) {
    boxes.BoxStart.resize(static_cast<std::size_t>(shape.DstWidth) + 1);
    for (int x = 0; x <= shape.DstWidth; ++x)
        boxes.BoxStart[static_cast<std::size_t>(x)] = BoxStart(x, shape.SrcWidth, shape.DstWidth);
    for (int x = 0; x < shape.DstWidth; ++x) {
        const int start = boxes.BoxStart[static_cast<std::size_t>(x)];
        const int length = boxes.BoxStart[static_cast<std::size_t>(x) + 1] - start;
        if (boxes.Runs.empty() || boxes.Runs.back().Length != length)
            boxes.Runs.push_back({start, x, 0, length});
        ++boxes.Runs.back().Boxes;
    }
    if (boxes.Runs.size() * kBoxesPerRun > static_cast<std::size_t>(shape.DstWidth))
        boxes.Runs.clear();
    boxes.Plan = {shape.SrcWidth,
                  shape.DstWidth,
                  key,
                  boxes.Runs.data(),
                  static_cast<int>(boxes.Runs.size()),
                  boxes.BoxStart.data()};
}

template <class T>
std::unique_ptr<T[]> Uninitialised(std::size_t count) {
    return std::make_unique_for_overwrite<T[]>(count);
}

template <class TAcc>
using TDownFn = void (*)(const unsigned char*, std::size_t, int, int, TColorBytes, TAcc*,
                         unsigned char*, unsigned char*);

template <class TAcc>
void RunPasses(const TRowKernels& kernels, TDownFn<TAcc> down, const TRowTable& srcRows,
               const TRowTable& dstRows, const TReduceShape& shape, TColorBytes trans,
               TColorBytes back, const ProgressCallback& progress) {
    const auto srcHeight = static_cast<std::size_t>(shape.SrcHeight);
    const auto dstHeight = static_cast<std::size_t>(shape.DstHeight);
    const auto dstWidth = static_cast<std::size_t>(shape.DstWidth);
    const std::size_t midStride = 4 * dstWidth;
    const std::size_t outBytes = kBytesPerPixel * dstWidth;

    // Everything is taken before the first report, so running out of memory changes nothing.
    TAcrossBoxes across;
    MakeAcrossBoxes(shape, trans, across);
    const auto mid = Uninitialised<unsigned char>(srcHeight * midStride);
    const std::size_t splitBytes = 4 * static_cast<std::size_t>(shape.SrcWidth);
    const auto split = Uninitialised<unsigned char>(splitBytes + kSplitPadding);
    std::memset(split.get() + splitBytes, 0, kSplitPadding);
    const auto acc = Uninitialised<TAcc>(4 * dstWidth);
    const auto scratch = Uninitialised<unsigned char>(outBytes);
    // Result row y overwrites intermediate row y, which no later result row reads (its box
    // starts at row floor(y * S / D) >= y); only row y's own box may still need it, which
    // DownRow sees. A taller target has no room for that and gets rows of its own.
    std::unique_ptr<unsigned char[]> tallOut;
    if (dstHeight > srcHeight) tallOut = Uninitialised<unsigned char>(dstHeight * outBytes);
    const auto outRow = [&](std::size_t y) {
        return tallOut ? tallOut.get() + y * outBytes : mid.get() + y * midStride;
    };
    TPassProgress widthProgress(progress, shape.SrcHeight, "<Width>");
    TPassProgress heightProgress(progress, shape.DstHeight, "<Height>");

    for (int y = 0; y < shape.SrcHeight; ++y) {
        widthProgress.Report(y);
        const auto row = static_cast<std::size_t>(y);
        kernels.Across(across.Plan, srcRows[row], split.get(), mid.get() + row * midStride);
    }
    for (int y = 0; y < shape.DstHeight; ++y) {
        heightProgress.Report(y);
        const int first = BoxStart(y, shape.SrcHeight, shape.DstHeight);
        const int rows = BoxStart(y + 1, shape.SrcHeight, shape.DstHeight) - first;
        down(mid.get() + static_cast<std::size_t>(first) * midStride, midStride, rows,
             shape.DstWidth, back, acc.get(), scratch.get(), outRow(static_cast<std::size_t>(y)));
    }
    for (std::size_t y = 0; y < dstHeight; ++y) std::memcpy(dstRows[y], outRow(y), outBytes);
}

}  // namespace

void ReduceRowsWith(const TRowKernels& kernels, const TRowTable& srcRows, const TRowTable& dstRows,
                    int srcWidth, int dstWidth, TColor transColor, TColor backColor,
                    const ProgressCallback& progress) {
    const TReduceShape shape = CheckReduceInputs(srcRows, dstRows, srcWidth, dstWidth);
    const TColorBytes trans = SplitColor(transColor);
    const TColorBytes back = SplitColor(backColor);
    // The narrowest accumulator that holds 255 times the tallest box.
    const std::int64_t tallestBox = shape.SrcHeight / shape.DstHeight + 1;
    if (tallestBox * 255 <= UINT16_MAX)
        RunPasses<std::uint16_t>(kernels, kernels.Down16, srcRows, dstRows, shape, trans, back,
                                 progress);
    else if (tallestBox * 255 <= UINT32_MAX)
        RunPasses<std::uint32_t>(kernels, kernels.Down32, srcRows, dstRows, shape, trans, back,
                                 progress);
    else
        RunPasses<std::uint64_t>(kernels, kernels.Down64, srcRows, dstRows, shape, trans, back,
                                 progress);
}

void ReduceRows(const TRowTable& srcRows, const TRowTable& dstRows, int srcWidth, int dstWidth,
                TColor transColor, TColor backColor, const ProgressCallback& progress) {
    ReduceRowsWith(*KernelSets().front(), srcRows, dstRows, srcWidth, dstWidth, transColor,
                   backColor, progress);
}
