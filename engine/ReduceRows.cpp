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
    const auto dstHeight = static_cast<std::size_t>(shape.DstHeight);
    const auto dstWidth = static_cast<std::size_t>(shape.DstWidth);
    const std::size_t midStride = 4 * dstWidth;
    const std::size_t outBytes = kBytesPerPixel * dstWidth;

    // Only one vertical box of intermediate rows is kept: a result row is made as soon as the
    // last source row of its box has been through the horizontal pass. Holding every
    // intermediate row instead would cost 4 bytes per source row and target column, which for
    // a large photograph is nearly half the size of the picture itself. Box lengths are
    // floor(S / D) and ceil(S / D), so the tallest is ceil(S / D), at most S rows.
    const auto tallestBox = static_cast<std::size_t>(
        (static_cast<std::int64_t>(shape.SrcHeight) + shape.DstHeight - 1) / shape.DstHeight);

    // Everything is taken before the first report, so running out of memory changes nothing.
    TAcrossBoxes across;
    MakeAcrossBoxes(shape, trans, across);
    const auto box = Uninitialised<unsigned char>(tallestBox * midStride);
    const std::size_t splitBytes = 4 * static_cast<std::size_t>(shape.SrcWidth);
    const auto split = Uninitialised<unsigned char>(splitBytes + kSplitPadding);
    std::memset(split.get() + splitBytes, 0, kSplitPadding);
    const auto acc = Uninitialised<TAcc>(4 * dstWidth);
    const auto scratch = Uninitialised<unsigned char>(outBytes);
    // The result rows wait here: the caller's rows are written only after the last report.
    const auto out = Uninitialised<unsigned char>(dstHeight * outBytes);
    TPassProgress widthProgress(progress, shape.SrcHeight, "<Width>");
    TPassProgress heightProgress(progress, shape.DstHeight, "<Height>");

    // Boxes partition the source rows in order (some are empty when D > S), so box `next` is
    // complete once the rows before its end have been reduced across.
    int next = 0;
    int nextFirst = 0;
    const auto finishBoxes = [&](int rowsDone) {
        while (next < shape.DstHeight) {
            const int end = BoxStart(next + 1, shape.SrcHeight, shape.DstHeight);
            if (end > rowsDone) return;
            down(box.get(), midStride, end - nextFirst, shape.DstWidth, back, acc.get(),
                 scratch.get(), out.get() + static_cast<std::size_t>(next) * outBytes);
            nextFirst = end;
            ++next;
        }
    };
    finishBoxes(0);
    for (int y = 0; y < shape.SrcHeight; ++y) {
        widthProgress.Report(y);
        const auto inBox = static_cast<std::size_t>(y - nextFirst);
        kernels.Across(across.Plan, srcRows[static_cast<std::size_t>(y)], split.get(),
                       box.get() + inBox * midStride);
        finishBoxes(y + 1);
    }
    for (int y = 0; y < shape.DstHeight; ++y) heightProgress.Report(y);
    for (std::size_t y = 0; y < dstHeight; ++y)
        std::memcpy(dstRows[y], out.get() + y * outBytes, outBytes);
}

}  // namespace

void ReduceRowsWith(const TRowKernels& kernels, const TRowTable& srcRows, const TRowTable& dstRows,
                    int srcWidth, int dstWidth, TColor transColor, TColor backColor,
                    const ProgressCallback& progress) {
    const TReduceShape shape = CheckReduceInputs(srcRows, dstRows, srcWidth, dstWidth);
    const TColorBytes trans = SplitColor(transColor);
    const TColorBytes back = SplitColor(backColor);
    // The narrowest accumulator that holds 255 times the tallest box. floor(S / D) + 1 bounds
    // the tallest box, ceil(S / D), from above (one over it when D divides S), which is all the
    // choice needs.
    const std::int64_t boxBound = shape.SrcHeight / shape.DstHeight + 1;
    if (boxBound * 255 <= UINT16_MAX)
        RunPasses<std::uint16_t>(kernels, kernels.Down16, srcRows, dstRows, shape, trans, back,
                                 progress);
    else if (boxBound * 255 <= UINT32_MAX)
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
