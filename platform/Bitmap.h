// TBitmap: a device-independent raster in one of the classic pixel formats.
//
// Storage is one block, rows top first, each padded to a multiple of 4 bytes. ScanLine(y) is
// valid until the size, the pixel format or the storage changes. Pixel layouts:
//   pf1bit/pf4bit/pf8bit  palette indices, packed from the high bit
//   pf15bit               16-bit little-endian words 0RRRRRGGGGGBBBBB
//   pf16bit               16-bit little-endian words RRRRRGGGGGGBBBBB
//   pf24bit               blue, green, red
//   pf32bit               blue, green, red, unused
// Changing the pixel format converts and keeps the colours: palette pictures become their
// colours, 24 <-> 32 keeps every colour byte, 5- and 6-bit samples scale to 8 bits by bit
// replication and back by truncation; conversion into a palette format maps each colour to the
// nearest entry of the bitmap's palette (a gray ramp or a colour cube when it has none).
// Width and height can be set separately; content is kept where it still fits, new pixels are
// zero. A bitmap over kMaxBitmapPixels raises EOutOfResources before any memory is taken.
// BMP files: every common kind is read (BmpReader.h), 24-bit or 8-bit is written (BmpWriter.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Graphic.h"
#include "PixelStore.h"

enum TPixelFormat : std::uint8_t {
    pfDevice,
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom
};
static_assert(pf24bit == 6);

inline constexpr std::int64_t kMaxBitmapPixels = std::int64_t{1} << 28;

// Raises EOutOfResources ("Bitmap too large: W x H pixels") when width x height is over
// kMaxBitmapPixels. Every place that is about to hold a picture asks this before it takes memory.
void CheckBitmapPixels(std::int64_t width, std::int64_t height);

// The bits one pixel takes in a row of this format: pf15bit and pf16bit take 16, pfDevice and
// pfCustom count as 24. This is storage only; the PNG encoder's count for the two 16-bit
// formats is 24 (ZUDBitCount), since PNG has no packed 5-5-5 or 5-6-5 pixels and they are
// written from a 24-bit copy.
int BitsPerPixel(TPixelFormat format);

class TBitmap : public TGraphic {
  public:
    TBitmap() = default;
    ~TBitmap() override;

    void Assign(const TGraphic* source) override;
    using TGraphic::Assign;
    // Exchanges pictures (pixels, format, palette, transparency) without copying; events stay.
    // Both bitmaps signal a change.
    void Swap(TBitmap& other);

    bool GetEmpty() const override { return FWidth == 0 || FHeight == 0; }
    int GetWidth() const override { return FWidth; }
    int GetHeight() const override { return FHeight; }
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    void SetSize(int width, int height);

    TPixelFormat GetPixelFormat() const { return FPixelFormat; }
    void SetPixelFormat(TPixelFormat value);

    const TLogPalette* GetPalette() const override { return FPalette.get(); }
    void SetPalette(HPALETTE value) override;

    // The colour keyed out when Transparent is set. Unless one was set, the colour of the
    // bottom-left pixel (clNone for an empty bitmap).
    TColor GetTransparentColor() const;
    void SetTransparentColor(TColor value);

    // Row y, counted from the top. Raises EInvalidGraphicOperation outside 0..height-1.
    std::uint8_t* ScanLine(int y);
    const std::uint8_t* ScanLine(int y) const;
    int RowSize() const { return FRowSize; }

    // The colour of pixel (x, y) (palette formats give the entry's colour); clNone outside.
    TColor GetPixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);

    void LoadFromStream(TStream& stream) override;  // BMP
    void SaveToStream(TStream& stream) override;    // BMP
    void LoadFromClipboardFormat(TClipboardFormat format, const TBitmapHandle* data,
                                 const TLogPalette* palette) override;
    void SaveToClipboardFormat(TClipboardFormat& format, HBITMAP& data,
                               HPALETTE& palette) const override;

    TCanvas& Canvas();

  private:
    void Reallocate(int width, int height, TPixelFormat format, bool keep);
    void ConvertFrom(const TBitmap& source);
    void CopyFrom(const TBitmap& source);

    int FWidth = 0;
    int FHeight = 0;
    int FRowSize = 0;
    TPixelFormat FPixelFormat = pf24bit;
    TPixelStore FBits;
    HPALETTE FPalette;
    TColor FTransparentColor = clNone;
    bool FTransparentColorSet = false;
    std::unique_ptr<TCanvas> FCanvas;
};

// Drawing on a bitmap: pixel colours and stretched copies of graphics.
class TCanvas {
  public:
    explicit TCanvas(TBitmap& bitmap) : FBitmap(bitmap) {}
    TColor GetPixel(int x, int y) const { return FBitmap.GetPixel(x, y); }
    void SetPixel(int x, int y, TColor color) { FBitmap.SetPixel(x, y, color); }
    // Nearest-neighbour stretch of graphic into rect (clipped to the bitmap).
    void StretchDraw(const TRect& rect, const TGraphic& graphic);
    TBitmap& Bitmap() { return FBitmap; }

  private:
    TBitmap& FBitmap;
};

// Sets a bitmap's pixel format for a scope and restores the old one on every way out.
class TPixelFormatScope {
  public:
    TPixelFormatScope(TBitmap& bitmap, TPixelFormat format)
        : FBitmap(bitmap), FOld(bitmap.GetPixelFormat()) {
        FBitmap.SetPixelFormat(format);
    }
    ~TPixelFormatScope() {
        try {
            FBitmap.SetPixelFormat(FOld);
        } catch (...) {
        }
    }
    TPixelFormatScope(const TPixelFormatScope&) = delete;
    TPixelFormatScope& operator=(const TPixelFormatScope&) = delete;

  private:
    TBitmap& FBitmap;
    TPixelFormat FOld;
};
