/*
 * Test rasters and the list of reduction implementations the engine tests run against. TRaster
 * keeps each row as its own byte vector of pixels followed by padding. Rows() hands out raw row
 * pointers in the TRowTable form the reduction entry points take. Get and Set address pixels
 * through Index. Storage flattens every byte, padding included, so tests can check that nothing
 * outside the pixels changed. AllReduceImpls gathers ReduceRows, the reference and one entry per
 * kernel set, and Reduced runs any of them into a fresh raster.
 */
#include "test_raster.h"

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <sstream>

#include "ReduceKernels.h"

namespace {
std::size_t Index(int x) {
    // x is converted before the multiply, so the byte offset is computed in size_t.
    return static_cast<std::size_t>(x) * kBytesPerPixel;
}
}  // namespace

TRaster::TRaster(int width, int height, int padding, unsigned char padByte) : FWidth(width) {
    const std::size_t pixels = Index(width);
    for (int y = 0; y < height; ++y) {
        // The whole row first holds padByte, and the next line zeroes only the pixel bytes, so the
        // padding alone keeps padByte: width 5 with padding 1 gives 16 bytes, 15 of them zero.
        FRows.emplace_back(pixels + static_cast<std::size_t>(padding), padByte);
        std::fill_n(FRows.back().begin(), pixels, 0);
    }
}

TRaster::TRaster(std::initializer_list<std::initializer_list<TColorBytes>> rows, int padding)
    : TRaster(static_cast<int>(rows.begin()->size()), static_cast<int>(rows.size()), padding) {
    int y = 0;
    for (const auto& row : rows) {
        int x = 0;
        for (const TColorBytes& pixel : row) Set(x++, y, pixel);
        ++y;
    }
}

TColorBytes TRaster::Get(int x, int y) const {
    const unsigned char* p = FRows[static_cast<std::size_t>(y)].data() + Index(x);
    return {p[0], p[1], p[2]};
}

void TRaster::Set(int x, int y, TColorBytes pixel) {
    WritePixel(PixelAt(FRows[static_cast<std::size_t>(y)].data(), x), pixel);
}

void TRaster::Fill(TColorBytes pixel) {
    for (int y = 0; y < Height(); ++y)
        for (int x = 0; x < Width(); ++x) Set(x, y, pixel);
}

TRowTable TRaster::Rows() {
    TRowTable table;
    // Each pointer addresses a row's own allocation, so writes through the table land in this
    // raster.
    for (auto& row : FRows) table.push_back(row.data());
    return table;
}

std::vector<unsigned char> TRaster::Storage() const {
    std::vector<unsigned char> bytes;
    for (const auto& row : FRows) bytes.insert(bytes.end(), row.begin(), row.end());
    return bytes;
}

bool operator==(const TRaster& a, const TRaster& b) {
    // Whole rows are compared, so differing padding makes two rasters unequal.
    return a.FWidth == b.FWidth && a.FRows == b.FRows;
}

std::string Describe(const TRaster& raster) {
    std::ostringstream text;
    text << raster.Width() << "x" << raster.Height() << ":";
    for (int y = 0; y < raster.Height(); ++y) {
        text << "\n ";
        for (int x = 0; x < raster.Width(); ++x) {
            const TColorBytes p = raster.Get(x, y);
            text << " (" << int{p.Blue} << "," << int{p.Green} << "," << int{p.Red} << ")";
        }
    }
    return text.str();
}

void PrintTo(const TRaster& raster, std::ostream* os) {
    *os << Describe(raster);
}

void PrintTo(const TColorBytes& pixel, std::ostream* os) {
    *os << "(" << int{pixel.Blue} << "," << int{pixel.Green} << "," << int{pixel.Red} << ")";
}

std::vector<TReduceImpl> AllReduceImpls() {
    std::vector<TReduceImpl> impls{{"ReduceRows", ReduceRows}, {"Reference", ReduceRowsReference}};
    const auto withKernels = [](const TRowKernels& kernels) {
        return TReduceImpl{
            std::string("Kernels_") + kernels.Name,
            [&kernels](const TRowTable& src, const TRowTable& dst, int srcWidth, int dstWidth,
                       TColor trans, TColor back, const ProgressCallback& progress) {
                ReduceRowsWith(kernels, src, dst, srcWidth, dstWidth, trans, back, progress);
            }};
    };
    for (const TRowKernels* kernels : KernelSets()) impls.push_back(withKernels(*kernels));
    return impls;
}

TRaster Reduced(const TReduceImpl& impl, TRaster src, int width, int height, TColor trans,
                TColor back) {
    TRaster dst(width, height);
    // Heights reach the implementation only as the row counts of the two tables, and the default
    // ProgressCallback means no listener.
    impl.Run(src.Rows(), dst.Rows(), src.Width(), width, trans, back, ProgressCallback{});
    return dst;
}
