/*
 * Saves the picture as PNG by handing its displayed graphic and its settings to a
 * TZUDPNGWriteStream made for this one call. A bitmap in any format other than 1, 4, 8, 24 or 32
 * bits is first copied to 24 bits; for the 15- and 16-bit formats, sBIT is set to the precision
 * they really had. For the length of the save, TSaveProgressScope lends the picture's OnProgress
 * handler to the graphic being written.
 */
#include <memory>

#include "ZudPng.h"
#include "ZudPngWriteStream.h"

namespace {
// Lends the saved graphic the object's OnProgress handler, so reports name it as sender, and
// clears the handler on every way out.
class TSaveProgressScope {
  public:
    TSaveProgressScope(TGraphic& graphic, const TProgressEvent& handler) : FGraphic(graphic) {
        if (handler) FGraphic.OnProgress = handler;
    }
    // Clears the handler whether or not the constructor set one.
    ~TSaveProgressScope() { FGraphic.OnProgress = nullptr; }
    TSaveProgressScope(const TSaveProgressScope&) = delete;
    TSaveProgressScope& operator=(const TSaveProgressScope&) = delete;

  private:
    TGraphic& FGraphic;
};
}  // namespace

void TZUDPNG::SaveToStream(TStream& stream) {
    auto encoder = std::make_unique<TZUDPNGWriteStream>();
    std::uint8_t bits[4] = {SignificantBits[0], SignificantBits[1], SignificantBits[2],
                            SignificantBits[3]};
    TGraphic* source = &Displayed();
    // 5- and 6-bit samples are written from a 24-bit copy; sBIT keeps their real precision.
    std::unique_ptr<TBitmap> converted;
    if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
        const TPixelFormat format = bitmap->GetPixelFormat();
        // Any such format takes the 24-bit copy, not only 15 and 16 bits; the others keep the
        // object's SignificantBits as they are.
        if (format != pf1bit && format != pf4bit && format != pf8bit && format != pf24bit &&
            format != pf32bit) {
            if (format == pf15bit) {
                bits[0] = bits[1] = bits[2] = bits[3] = 5;
            } else if (format == pf16bit) {
                bits[0] = 5;
                bits[1] = 6;
                bits[2] = 5;
                bits[3] = 5;
            }
            converted = std::make_unique<TBitmap>();
            converted->Assign(bitmap);
            converted->SetPixelFormat(pf24bit);
            source = converted.get();
        }
    }

    encoder->CompressLevel = CompressLevel;
    encoder->FilterType = FilterType;
    encoder->SetIDATSize(FIDATSize);
    encoder->InterlaceType = InterlaceType;
    encoder->GrayScale = GrayScale;
    encoder->Comment = Comment;
    encoder->BGColor = BGColor;
    encoder->TransColor = FTransColor;
    encoder->Gamma = Gamma;
    // Red goes in the lowest byte, so the 16-bit case packs 5, 6, 5, 5 as 0x05050605.
    encoder->SignificantBits = std::uint32_t{bits[0]} | (std::uint32_t{bits[1]} << 8) |
                               (std::uint32_t{bits[2]} << 16) | (std::uint32_t{bits[3]} << 24);
    encoder->UnitSpecifier = UnitSpecifier;
    encoder->XPixelsPerUnit = XPixelsPerUnit;
    encoder->YPixelsPerUnit = YPixelsPerUnit;
    encoder->OnEncode = OnEncode;
    encoder->Password = Password;
    if (HasAlpha) {
        if (AlphaMask)
            encoder->AlphaMask = AlphaMask;
        else if (!FAlphaBitmap->GetEmpty())
            encoder->AlphaMask = FAlphaBitmap.get();
    }

    // Declared after converted, so it is destroyed first, while the copy it may point at still
    // exists; this also holds when the encoder throws.
    const TSaveProgressScope progress(*source, OnProgress);
    encoder->SaveToStream(*source, stream);
}
