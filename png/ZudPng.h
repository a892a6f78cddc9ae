// TZUDPNG: the PNG picture class. It keeps the picture in an internal TBitmap (or shows an
// outside graphic set with SetImage), loads PNG files through TZUDPNGReadStream and saves them
// through the encoder, and holds the PNG settings and metadata between a load and a save.
//
// Use: LoadFromFile / LoadFromStream, then copy it into a bitmap (AssignTo); or Assign a bitmap
// and SaveToFile. A load fills HasAlpha, Comment, BGColor, TransColor, InterlaceType, Gamma,
// UnitSpecifier, X/YPixelsPerUnit, SignificantBits, BitDepth and GrayScale; a failed load
// leaves them as they were. Alpha goes as 255 - alpha into AlphaMask when set, else into the
// internal alpha bitmap. Image and AlphaMask are borrowed, never freed. Errors are EZUDPNG.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Bitmap.h"
#include "ZudPngError.h"
#include "ZudPngEvents.h"
#include "ZudPngSettings.h"

class TZUDPNG : public TGraphic {
  public:
    static constexpr int kMinIDATSize = 256;
    static constexpr int kMaxIDATSize = 100000;

    TZUDPNG();
    ~TZUDPNG() override;

    void Assign(const TGraphic* source) override;
    using TGraphic::Assign;
    void AssignTo(TGraphic& dest) const override;
    void Draw(TCanvas& canvas, const TRect& rect) const override;
    bool GetEmpty() const override;
    int GetWidth() const override;
    int GetHeight() const override;
    const TLogPalette* GetPalette() const override;
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    void SetPalette(HPALETTE value) override;
    void SetTransparent(bool value) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromClipboardFormat(TClipboardFormat format, const TBitmapHandle* data,
                                 const TLogPalette* palette) override;
    void SaveToClipboardFormat(TClipboardFormat& format, HBITMAP& data,
                               HPALETTE& palette) const override;

    int GetIDATSize() const { return FIDATSize; }
    // 256 to 100000, else EZUDPNG "PNG Param: Err IDAT Size(min:256  max:100000)".
    void SetIDATSize(int value);
    TColor GetTransColor() const { return FTransColor; }
    void SetTransColor(TColor color);
    TGraphic* GetImage() const { return FImage; }
    void SetImage(TGraphic* graphic);
    // Copies the internal alpha bitmap into dest when it is not empty.
    bool GetAlphaBitmap(TGraphic& dest) const;
    void FreeAlphaBitmap();
    // The internal bitmap and alpha bitmap (owned by this object).
    TBitmap& Bitmap() { return *FBitmap; }
    const TBitmap& Bitmap() const { return *FBitmap; }
    TBitmap& InternalAlphaBitmap() { return *FAlphaBitmap; }

    // Settings and metadata; see the header comment for which a load sets.
    TZUDPNGCompressLevel CompressLevel = TZUDPNGCompressLevel::gplDefault;
    TZUDPNGFilterType FilterType = TZUDPNGFilterType::gpfNone;
    TZUDPNGInterlaceType InterlaceType = TZUDPNGInterlaceType::gptNone;
    bool GrayScale = false;
    TBitmap* AlphaMask = nullptr;  // not owned; 8-bit, 255 - alpha
    bool HasAlpha = false;
    int BitDepth = 0;
    TColor BGColor = clNone;
    std::string Comment;
    double Gamma = 0;
    std::string Password;
    std::uint8_t SignificantBits[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    TZUDPNGUnitSpecifier UnitSpecifier = TZUDPNGUnitSpecifier::gpuAspect;
    int XPixelsPerUnit = 0;
    int YPixelsPerUnit = 0;
    bool MacBinaryCheck = true;
    TZUDPNGPasswordEvent OnPassword;
    TZUDPNGDECodeEvent OnEncode;
    TZUDPNGDECodeEvent OnDecode;

  private:
    TGraphic& Displayed() const;
    void AfterChange();
    void TransparencyStep(const TGraphic& graphic);
    void GuardedSetTransparent(bool value);

    bool FTransparentGuard = false;
    int FIDATSize = 32768;
    std::unique_ptr<TBitmap> FAlphaBitmap;
    std::unique_ptr<TBitmap> FBitmap;
    TGraphic* FImage = nullptr;
    TColor FTransColor = clNone;
};

// Registers TZUDPNG for the extension "PNG" as "PNG Format", and removes it again.
void RegisterZudpng();
void UnregisterZudpng();
