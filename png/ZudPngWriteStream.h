// TZUDPNGWriteStream: writes one TBitmap as a PNG file (ISO/IEC 15948).
//
// Use: create one per save, fill the settings, call SaveToStream(bitmap, stream) (the base
// class), free it. The PNG form follows the bitmap: 1/4/8-bit palette bitmaps give colour type
// 3 (or gray 0/4 with GrayScale, pixel values taken as gray levels), 24/32-bit give truecolour
// 2, or 6 with an accepted 8-bit AlphaMask (mask byte 0 = opaque, 255 = transparent); samples
// are always 8 bits. pf15bit/pf16bit bitmaps are read through a 24-bit copy.
//
// File layout: signature, IHDR, [tEXt], tpNg, [gAMA], [sBIT], [PLTE], [bKGD], [tRNS], [pHYs],
// IDAT... (every full one exactly IDATSize bytes), IEND. Rows go through OnEncode (when a
// Password is set), a scanline filter (fixed, or chosen per row for gpfJust) and deflate.
//
// Errors: EInvalidGraphic for a graphic that is not a bitmap, EZUDPNG for a deflate failure,
// and the stream's own errors. The deflate state and the row buffers are released on every
// way out. The bitmap, the mask and the stream are borrowed; the bitmap is not changed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "ZlibRecords.h"
#include "ZudPngError.h"
#include "ZudPngEvents.h"
#include "ZudPngSettings.h"
#include "ZudWriteStream.h"

class TZUDPNGWriteStream : public TZUDCustomWriteStream {
  public:
    TZUDPNGWriteStream();
    ~TZUDPNGWriteStream() override;

    int GetIDATSize() const { return FIDATSize; }
    // 256..100000, else EZUDPNG "Write PNG Param: Err IDAT Size(min:256  max:100000)" and the
    // old size stays.
    void SetIDATSize(int value);

    TZUDPNGCompressLevel CompressLevel = TZUDPNGCompressLevel::gplDefault;
    TZUDPNGFilterType FilterType = TZUDPNGFilterType::gpfNone;
    TZUDPNGInterlaceType InterlaceType = TZUDPNGInterlaceType::gptNone;
    bool GrayScale = false;
    TColor BGColor = clNone;
    // Written as tRNS when the bitmap itself is not transparent.
    TColor TransColor = clNone;
    std::string Comment;
    double Gamma = 0;  // > 0 writes gAMA
    TZUDPNGUnitSpecifier UnitSpecifier = TZUDPNGUnitSpecifier::gpuAspect;
    std::int32_t XPixelsPerUnit = 0;  // both > 0 write pHYs
    std::int32_t YPixelsPerUnit = 0;
    // sBIT sample bits: red in the lowest byte, then green, blue, alpha; 0 writes none.
    std::uint32_t SignificantBits = 0;
    std::string Password;
    TZUDPNGDECodeEvent OnEncode;
    // Used only when it is an 8-bit TBitmap of the picture's size (and not the picture).
    const TGraphic* AlphaMask = nullptr;

  protected:
    void WriteStream() override;

    void WriteChunk(std::uint32_t type, std::span<const std::uint8_t> data);
    void WriteIHDR();
    void WritetExt();
    void WritetpNg();
    void WritegAMA();
    void WritesBIT();
    void WritePLTE();
    void WritebKGD();
    void WritetRNS();
    void WritepHYs();
    void WriteImage();
    void GetBufMem();
    void FreeBufMem();
    // Fills FInfo.CurRow with the current pass's pixels of one bitmap row in PNG order.
    void GetLinePixels(const std::uint8_t* sourceRow, const std::uint8_t* maskRow);

  private:
    int IDATProc(TZUDZLIBInfo& info);
    // The palette index a colour stands for in the bitmap being written, or -1.
    int PaletteIndexOf(TColor color) const;

    int FIDATSize = 32768;

    // State of one save, set up by WriteStream.
    const TBitmap* FSource = nullptr;  // the bitmap, or FConverted
    std::unique_ptr<TBitmap> FConverted;
    int FSourceBitCount = 0;
    std::size_t FSourceLineSize = 0;
    int FPixelBits = 0;
    bool FGrayOutput = false;
    bool FAlphaOutput = false;
    const TBitmap* FAlphaSource = nullptr;
    TZUDPNGInfo FInfo;
    std::vector<std::uint32_t> FBufMem;  // row buffers and histogram, one block per save
    // Geometry of the current pass: pixels per row, first column and column step in pixels.
    int FPassWidth = 0;
    int FPassXPx = 0;
    int FPassDXPx = 1;
    bool FOnePass = true;
};
