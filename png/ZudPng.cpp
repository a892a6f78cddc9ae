/*
 * Presents an internal bitmap, or a borrowed graphic set through SetImage, as a PNG graphic. Size,
 * palette and drawing go to whichever of the two Displayed returns, while Assign, AssignTo and the
 * clipboard calls always use the internal bitmap. LoadFromStream gives a fresh decoder the owner's
 * events, password and alpha target, decodes into the displayed graphic, then copies the decoder's
 * metadata back. Edits end in TransparencyStep, which either copies the graphic's transparency
 * flag or reports Changed. FTransparentGuard keeps that copy from being written back into the
 * bitmap.
 */
#include "ZudPng.h"

#include "ScopeExit.h"
#include "ZudPngReadStream.h"

namespace {
// Lends a graphic an OnProgress handler for a scope and clears it on every way out.
class TProgressScope {
  public:
    // The handler is set only when assigned, yet the destructor clears OnProgress either way, so
    // any handler the graphic had before is dropped.
    TProgressScope(TGraphic& graphic, const TProgressEvent& handler) : FGraphic(graphic) {
        if (handler) FGraphic.OnProgress = handler;
    }
    ~TProgressScope() { FGraphic.OnProgress = nullptr; }
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;

  private:
    TGraphic& FGraphic;
};
}  // namespace

TZUDPNG::TZUDPNG()
    : FAlphaBitmap(std::make_unique<TBitmap>()), FBitmap(std::make_unique<TBitmap>()) {}
TZUDPNG::~TZUDPNG() = default;

TGraphic& TZUDPNG::Displayed() const {
    // A non-null FImage always wins over the internal bitmap.
    return FImage ? *FImage : *FBitmap;
}

void TZUDPNG::SetIDATSize(int value) {
    if (value < kMinIDATSize || value > kMaxIDATSize)
        throw EZUDPNG("PNG Param: Err IDAT Size(min:256  max:100000)");
    FIDATSize = value;
}

void TZUDPNG::SetTransColor(TColor color) {
    FTransColor = color;
    // An empty bitmap only stores the colour; transparency is switched on once there is an image
    // to apply it to.
    if (!FBitmap->GetEmpty()) {
        SetTransparent(true);
        FBitmap->SetTransparentColor(color);
    }
}

void TZUDPNG::SetImage(TGraphic* graphic) {
    FImage = graphic;
    PaletteModified = true;
    TransparencyStep(Displayed());
}

void TZUDPNG::SetTransparent(bool value) {
    // While guarded, only the inherited flag changes, because the bitmap is where the value came
    // from.
    if (!FTransparentGuard && FBitmap->GetTransparent() != value) FBitmap->SetTransparent(value);
    TGraphic::SetTransparent(value);
}

void TZUDPNG::GuardedSetTransparent(bool value) {
    FTransparentGuard = true;
    // The guard is reset even if SetTransparent throws.
    const TScopeExit clear([this] { FTransparentGuard = false; });
    SetTransparent(value);
}

// Copies the flag only when it differs; when they already agree, it reports Changed instead.
void TZUDPNG::TransparencyStep(const TGraphic& graphic) {
    if (GetTransparent() != graphic.GetTransparent())
        GuardedSetTransparent(graphic.GetTransparent());
    else
        Changed();
}

void TZUDPNG::AfterChange() {
    // While a borrowed image is shown, changes to the internal bitmap do not touch the displayed
    // state.
    if (FImage) return;
    PaletteModified = true;
    TransparencyStep(*FBitmap);
}

bool TZUDPNG::GetAlphaBitmap(TGraphic& dest) const {
    if (FAlphaBitmap->GetEmpty()) return false;
    dest.Assign(FAlphaBitmap.get());
    return true;
}

void TZUDPNG::FreeAlphaBitmap() {
    if (!FAlphaBitmap->GetEmpty()) FAlphaBitmap->Assign(nullptr);
}

void TZUDPNG::Assign(const TGraphic* source) {
    FBitmap->Assign(source);
    AfterChange();
}

void TZUDPNG::AssignTo(TGraphic& dest) const {
    dest.Assign(FBitmap.get());
}

void TZUDPNG::Draw(TCanvas& canvas, const TRect& rect) const {
    canvas.StretchDraw(rect, Displayed());
}
bool TZUDPNG::GetEmpty() const {
    return Displayed().GetEmpty();
}
int TZUDPNG::GetWidth() const {
    return Displayed().GetWidth();
}
int TZUDPNG::GetHeight() const {
    return Displayed().GetHeight();
}
const TLogPalette* TZUDPNG::GetPalette() const {
    return Displayed().GetPalette();
}
void TZUDPNG::SetWidth(int value) {
    Displayed().SetWidth(value);
}
void TZUDPNG::SetHeight(int value) {
    Displayed().SetHeight(value);
}
void TZUDPNG::SetPalette(HPALETTE value) {
    Displayed().SetPalette(std::move(value));
}

void TZUDPNG::LoadFromClipboardFormat(TClipboardFormat format, const TBitmapHandle* data,
                                      const TLogPalette* palette) {
    FBitmap->LoadFromClipboardFormat(format, data, palette);
    AfterChange();
}

void TZUDPNG::SaveToClipboardFormat(TClipboardFormat& format, HBITMAP& data,
                                    HPALETTE& palette) const {
    FBitmap->SaveToClipboardFormat(format, data, palette);
}

void TZUDPNG::LoadFromStream(TStream& stream) {
    auto decoder = std::make_unique<TZUDPNGReadStream>();
    TGraphic& target = Displayed();
    decoder->FOnDecode = OnDecode;
    decoder->FOnPassword = OnPassword;
    decoder->FOwnerPassword = Password;
    decoder->FMacBinaryCheck = MacBinaryCheck;
    // Alpha goes to the caller's AlphaMask when one is set, else to the internal alpha bitmap.
    decoder->FAlphaBitmap = AlphaMask ? AlphaMask : FAlphaBitmap.get();
    {
        // The scope closes before any results are copied, so the handler is cleared even when the
        // decoder throws, and a failed load leaves the fields below unchanged.
        TProgressScope progress(target, OnProgress);
        decoder->LoadFromStream(target, stream, 0);
    }
    HasAlpha = decoder->FAlpha;
    Comment = decoder->FText;
    BGColor = decoder->FBGColor;
    FTransColor = decoder->FTransColor;
    InterlaceType = static_cast<TZUDPNGInterlaceType>(decoder->FInterlace);
    Gamma = decoder->FGamma;
    UnitSpecifier = static_cast<TZUDPNGUnitSpecifier>(decoder->FUnit);
    XPixelsPerUnit = decoder->FResX;
    YPixelsPerUnit = decoder->FResY;
    // FSigBits holds one channel per byte, low byte first: 0x00080808 gives red 8, green 8, blue
    // 8, alpha 0.
    for (int i = 0; i < 4; ++i)
        SignificantBits[i] = static_cast<std::uint8_t>(decoder->FSigBits >> (8 * i));
    BitDepth = decoder->FSourceBits;
    GrayScale = decoder->FGray;
    PaletteModified = true;
    // Only the internal bitmap carries a transparency flag to sync from; a borrowed target just
    // reports Changed.
    if (&target == FBitmap.get()) {
        if (GetTransparent() != FBitmap->GetTransparent())
            GuardedSetTransparent(FBitmap->GetTransparent());
    } else {
        Changed();
    }
}

void RegisterZudpng() {
    TPicture::RegisterFileFormat<TZUDPNG>("PNG", "PNG Format");
}
void UnregisterZudpng() {
    TPicture::UnregisterGraphicClass<TZUDPNG>();
}
