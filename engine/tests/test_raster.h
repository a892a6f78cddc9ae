// Rasters and reduction entry points shared by the engine tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ReduceRows.h"

constexpr TColor Rgb(int red, int green, int blue) {
    return static_cast<TColor>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}

// A pixel by its bytes in storage order.
constexpr TColorBytes Bgr(int blue, int green, int red) {
    return {static_cast<unsigned char>(blue), static_cast<unsigned char>(green),
            static_cast<unsigned char>(red)};
}
constexpr TColorBytes Gray(int value) {
    return Bgr(value, value, value);
}

// A 24-bit raster whose rows are separate allocations of exactly 3 * width + padding bytes, so
// AddressSanitizer reports any access past a row. Padding bytes start as `padByte`.
class TRaster {
  public:
    TRaster(int width, int height, int padding = 0, unsigned char padByte = 0xA5);
    // Rows given top first; every row must have the same length.
    TRaster(std::initializer_list<std::initializer_list<TColorBytes>> rows, int padding = 0);

    int Width() const { return FWidth; }
    int Height() const { return static_cast<int>(FRows.size()); }
    TColorBytes Get(int x, int y) const;
    void Set(int x, int y, TColorBytes pixel);
    void Fill(TColorBytes pixel);
    TRowTable Rows();
    // Every byte of storage, padding included.
    std::vector<unsigned char> Storage() const;
    friend bool operator==(const TRaster&, const TRaster&);

  private:
    int FWidth;
    std::vector<std::vector<unsigned char>> FRows;
};

std::string Describe(const TRaster& raster);
void PrintTo(const TRaster& raster, std::ostream* os);
void PrintTo(const TColorBytes& pixel, std::ostream* os);

using TReduceFn = std::function<void(const TRowTable&, const TRowTable&, int, int, TColor, TColor,
                                     const ProgressCallback&)>;

// Every way the build can reduce: ReduceRows, the reference and each kernel set on its own.
struct TReduceImpl {
    std::string Name;
    TReduceFn Run;
};
std::vector<TReduceImpl> AllReduceImpls();
inline void PrintTo(const TReduceImpl& impl, std::ostream* os) {
    *os << impl.Name;
}
inline std::string ImplName(const testing::TestParamInfo<TReduceImpl>& info) {
    return info.param.Name;
}

// Reduces src into a new raster of the given size, with no progress listener.
TRaster Reduced(const TReduceImpl& impl, TRaster src, int width, int height, TColor trans,
                TColor back);
