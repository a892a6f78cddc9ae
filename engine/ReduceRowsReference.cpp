// The reduction in its plainest form: one box at a time, boundaries from the accumulator walk,
// a division per average. It is the yardstick for ReduceRows, so clarity wins over speed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ReduceInputs.h"
#include "ReduceRows.h"

namespace {

// 64-bit sums so that no box is too long to add up, however wide the picture.
struct TBoxSums {
    std::uint64_t Blue = 0;
    std::uint64_t Green = 0;
    std::uint64_t Red = 0;
    std::uint64_t Count = 0;

    void Add(std::span<const unsigned char, kBytesPerPixel> pixel, TColorBytes key) {
        if (PixelMatches(pixel, key)) return;
        Blue += pixel[0];
        Green += pixel[1];
        Red += pixel[2];
        ++Count;
    }

    // Truncating averages on purpose, so that every implementation agrees to the byte.
    void Write(std::span<unsigned char, kBytesPerPixel> pixel, TColorBytes fill) const {
        if (Count == 0) {
            WritePixel(pixel, fill);
            return;
        }
        WritePixel(pixel, {static_cast<unsigned char>(Blue / Count),
                           static_cast<unsigned char>(Green / Count),
                           static_cast<unsigned char>(Red / Count)});
    }
};

// Walks the boxes of a line of `samples` reduced to `outputs`: each call gives the first sample
// and length of the next box. Box k covers floor(k*N/n) .. floor((k+1)*N/n) - 1.
class TBoxWalk {
  public:
    TBoxWalk(int samples, int outputs)
        : FQuotient(samples / outputs), FRemainder(samples % outputs), FOutputs(outputs) {}

    void Next(int k, int& start, int& length) {
        start = k * FQuotient + FOffset;
        length = FQuotient;
        FAccumulator += FRemainder;
        if (FAccumulator >= FOutputs) {
            FAccumulator -= FOutputs;
            ++length;
            ++FOffset;
        }
    }

  private:
    int FQuotient;
    int FRemainder;
    int FOutputs;
    int FOffset = 0;
    std::int64_t FAccumulator = 0;  // stays below 2 * outputs, which an int might not hold
};

}  // namespace

void ReduceRowsReference(const TRowTable& srcRows, const TRowTable& dstRows, int srcWidth,
                         int dstWidth, TColor transColor, TColor backColor,
                         const ProgressCallback& progress) {
    const TReduceShape shape = CheckReduceInputs(srcRows, dstRows, srcWidth, dstWidth);
    const auto rowBytes = static_cast<std::size_t>(shape.DstWidth) * kBytesPerPixel;
    const TColorBytes trans = SplitColor(transColor);
    const TColorBytes back = SplitColor(backColor);

    // The vertical pass writes into rows of its own, so a target taller than the source needs
    // no special case.
    std::vector<std::vector<unsigned char>> across(static_cast<std::size_t>(shape.SrcHeight),
                                                   std::vector<unsigned char>(rowBytes));
    std::vector<std::vector<unsigned char>> down(static_cast<std::size_t>(shape.DstHeight),
                                                 std::vector<unsigned char>(rowBytes));
    TPassProgress widthProgress(progress, shape.SrcHeight, "<Width>");
    TPassProgress heightProgress(progress, shape.DstHeight, "<Height>");

    for (int y = 0; y < shape.SrcHeight; ++y) {
        widthProgress.Report(y);
        const unsigned char* src = srcRows[static_cast<std::size_t>(y)];
        unsigned char* mid = across[static_cast<std::size_t>(y)].data();
        TBoxWalk walk(shape.SrcWidth, shape.DstWidth);
        for (int x = 0; x < shape.DstWidth; ++x) {
            int start = 0;
            int length = 0;
            walk.Next(x, start, length);
            TBoxSums box;
            for (int s = start; s < start + length; ++s) box.Add(PixelAt(src, s), trans);
            box.Write(PixelAt(mid, x), trans);
        }
    }

    TBoxWalk walk(shape.SrcHeight, shape.DstHeight);
    for (int y = 0; y < shape.DstHeight; ++y) {
        heightProgress.Report(y);
        int start = 0;
        int length = 0;
        walk.Next(y, start, length);
        unsigned char* out = down[static_cast<std::size_t>(y)].data();
        for (int x = 0; x < shape.DstWidth; ++x) {
            TBoxSums box;
            for (int s = start; s < start + length; ++s)
                box.Add(PixelAt(across[static_cast<std::size_t>(s)].data(), x), trans);
            box.Write(PixelAt(out, x), back);
        }
    }

    for (int y = 0; y < shape.DstHeight; ++y)
        std::memcpy(dstRows[static_cast<std::size_t>(y)], down[static_cast<std::size_t>(y)].data(),
                    rowBytes);
}
