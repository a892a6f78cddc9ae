/*
 * Keeps a JPEG picture as a shared, never-changed encoded stream (TJPEGData) beside an optional
 * decoded bitmap, and converts between the two only when needed. Loading replaces the stream and
 * drops the bitmap. Bitmap() decodes on first use. Saving calls Compress, which encodes only when
 * there is a bitmap but no stream. The setters that affect decoding drop the bitmap of a held
 * stream, and every new picture starts from the process-wide defaults that RegisterJpeg adjusts
 * from the screen depth.
 */
#include "Jpeg.h"

#include <algorithm>

#include "JpegCodec.h"

TJPEGSettings& JPEGDefaults() {
    static TJPEGSettings defaults;
    return defaults;
}

// A depth of 8 gives jf8Bit; 16 or 32 gives jf24Bit.
TJPEGPixelFormat PixelFormatForScreenDepth(int bitsPerPixel) {
    return bitsPerPixel <= 8 ? TJPEGPixelFormat::jf8Bit : TJPEGPixelFormat::jf24Bit;
}

void RegisterJpeg(int screenBitsPerPixel) {
    JPEGDefaults().PixelFormat = PixelFormatForScreenDepth(screenBitsPerPixel);
    TPicture::RegisterFileFormat<TJPEGImage>("jpeg", SJPEGDescription);
    TPicture::RegisterFileFormat<TJPEGImage>("jpg", SJPEGDescription);
}

void UnregisterJpeg() {
    TPicture::UnregisterGraphicClass<TJPEGImage>();
}

// The header is parsed before the bytes are moved into FData, so a non-JPEG stream throws and no
// object is built. An empty vector skips parsing and keeps the size at 0.
TJPEGData::TJPEGData(std::vector<std::uint8_t> bytes) {
    if (!bytes.empty()) {
        const TJpegHeader header = ReadJpegHeader(bytes);
        FWidth = header.Width;
        FHeight = header.Height;
        FGrayscale = header.Grayscale;
        FProgressive = header.Progressive;
    }
    FData = std::move(bytes);
}

namespace {
// Every path in this file sets FData to a non-null value, so members read FData->Data() without a
// null check.
const std::shared_ptr<const TJPEGData>& EmptyData() {
    static const auto empty = std::make_shared<const TJPEGData>();
    return empty;
}

// The decoder rounds a scaled dimension up.
int Scaled(int size, TJPEGScale scale) {
    // For 101 pixels at jsQuarter, the denominator is 4 and the result is (101+3)/4 = 26.
    const int denominator = 1 << static_cast<int>(scale);
    return (size + denominator - 1) / denominator;
}
}  // namespace

TJPEGImage::TJPEGImage() : FData(EmptyData()), FSettings(JPEGDefaults()) {}

TJPEGImage::~TJPEGImage() = default;

// A null source clears both the stream and the bitmap. Assigning a picture to itself returns
// before anything changes.
void TJPEGImage::Assign(const TGraphic* source) {
    if (!source) {
        FData = EmptyData();
        FBitmap.reset();
        Changed();
        return;
    }
    if (source == this) return;
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(source)) {
        std::unique_ptr<TBitmap> bitmap;
        // The source bitmap is copied before any member changes, so a failing copy leaves this
        // picture as it was. The stream itself is shared by pointer, not copied.
        if (jpeg->FBitmap) {
            bitmap = std::make_unique<TBitmap>();
            bitmap->Assign(jpeg->FBitmap.get());
        }
        FData = jpeg->FData;
        FSettings = jpeg->FSettings;
        FBitmap = std::move(bitmap);
        Changed();
        return;
    }
    if (const auto* sourceBitmap = dynamic_cast<const TBitmap*>(source)) {
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->Assign(sourceBitmap);
        // Dropping the stream makes Compress encode this bitmap copy on save.
        FData = EmptyData();
        FBitmap = std::move(bitmap);
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TGraphic& dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        bitmap->Assign(&Bitmap());
        return;
    }
    TGraphic::AssignTo(dest);
}

bool TJPEGImage::GetEmpty() const {
    // The picture counts as empty only when it has neither a bitmap nor stream bytes.
    return !FBitmap && FData->Data().empty();
}

int TJPEGImage::GetWidth() const {
    // When a bitmap exists, its size wins over the header size.
    return FBitmap ? FBitmap->GetWidth() : Scaled(FData->Width(), FSettings.Scale);
}

int TJPEGImage::GetHeight() const {
    return FBitmap ? FBitmap->GetHeight() : Scaled(FData->Height(), FSettings.Scale);
}

void TJPEGImage::SetWidth(int) {
    throw EInvalidGraphicOperation(SChangeJPGSize);
}

void TJPEGImage::SetHeight(int) {
    throw EInvalidGraphicOperation(SChangeJPGSize);
}

const TLogPalette* TJPEGImage::GetPalette() const {
    return FBitmap ? FBitmap->GetPalette() : nullptr;
}

void TJPEGImage::LoadFromStream(TStream& stream) {
    // Takes the bytes from the current position to the end, clamped at 0. The size is checked
    // before anything is allocated.
    const std::int64_t size = std::max<std::int64_t>(0, stream.GetSize() - stream.GetPosition());
    if (size > kMaxJpegStreamSize) throw EJPEG(SJPEGFileTooLarge);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0) stream.ReadBuffer(bytes.data(), size);
    // The stream is parsed before FData is replaced, so a parse error leaves the previous picture
    // intact.
    auto data = std::make_shared<const TJPEGData>(std::move(bytes));
    FData = std::move(data);
    FBitmap.reset();
    Changed();
}

void TJPEGImage::SaveToStream(TStream& stream) {
    Compress();
    const auto& bytes = FData->Data();
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TJPEGImage::Compress() {
    // Returns without work when a stream is already held, when there is no bitmap, or when the
    // bitmap is empty. An empty bitmap therefore saves nothing.
    if (!FData->Data().empty() || !FBitmap || FBitmap->GetEmpty()) return;
    // A 24-bit picture is encoded where it is: a copy would be a third picture in memory
    // beside the caller's and ours.
    if (FBitmap->GetPixelFormat() == pf24bit) {
        FData = std::make_shared<const TJPEGData>(EncodeJpeg(*FBitmap, FSettings));
        return;
    }
    // A bitmap that is not 24-bit is converted on a temporary copy, because EncodeJpeg accepts
    // only 24-bit input.
    TBitmap copy;
    copy.Assign(FBitmap.get());
    copy.SetPixelFormat(pf24bit);
    FData = std::make_shared<const TJPEGData>(EncodeJpeg(copy, FSettings));
}

const TBitmap& TJPEGImage::Bitmap() const {
    if (!FBitmap) Decode();
    return *FBitmap;
}

const std::vector<std::uint8_t>& TJPEGImage::Data() const {
    return FData->Data();
}

void TJPEGImage::Decode() const {
    // Progress listeners may look at the picture while it arrives, so the bitmap is in place
    // before decoding starts and gone again if decoding fails.
    const TRect all{0, 0, GetWidth(), GetHeight()};
    // Held here too, so the bytes outlive the decode whatever a listener loads meanwhile.
    const std::shared_ptr<const TJPEGData> data = FData;
    FBitmap = std::make_unique<TBitmap>();
    // Progress is not const, but Decode is const so that Bitmap() can call it.
    auto* self = const_cast<TJPEGImage*>(this);
    try {
        self->Progress(self, psStarting, 0, false, all, "");
        // Percentages are clamped to 0..100 before they are narrowed to a byte.
        DecodeJpeg(data->Data(), FSettings, *FBitmap, [&](int, int percentRead) {
            self->Progress(self, psRunning,
                           static_cast<std::uint8_t>(std::clamp(percentRead, 0, 100)), true, all,
                           "");
        });
        self->Progress(self, psEnding, 100, false, all, "");
    } catch (...) {
        FBitmap.reset();
        throw;
    }
}

void TJPEGImage::DecodeSettingChanged() {
    // A bitmap with no stream is the only copy of the picture, so it is kept.
    if (!FData->Data().empty()) FBitmap.reset();
}

void TJPEGImage::SetCompressionQuality(int value) {
    // Quality alone does not drop the bitmap, because it only affects encoding.
    if (value < 1 || value > 100) throw EInvalidGraphicOperation(SJPEGQualityRange);
    FSettings.CompressionQuality = value;
}

void TJPEGImage::SetGrayscale(bool value) {
    if (value == FSettings.Grayscale) return;
    FSettings.Grayscale = value;
    DecodeSettingChanged();
}

void TJPEGImage::SetPerformance(TJPEGPerformance value) {
    if (value == FSettings.Performance) return;
    FSettings.Performance = value;
    DecodeSettingChanged();
}

void TJPEGImage::SetPixelFormat(TJPEGPixelFormat value) {
    if (value == FSettings.PixelFormat) return;
    FSettings.PixelFormat = value;
    DecodeSettingChanged();
}

void TJPEGImage::SetProgressiveDisplay(bool value) {
    if (value == FSettings.ProgressiveDisplay) return;
    FSettings.ProgressiveDisplay = value;
    DecodeSettingChanged();
}

void TJPEGImage::SetScale(TJPEGScale value) {
    if (value == FSettings.Scale) return;
    // A new scale also changes GetWidth and GetHeight for an undecoded stream.
    FSettings.Scale = value;
    DecodeSettingChanged();
}

void TJPEGImage::SetSmoothing(bool value) {
    if (value == FSettings.Smoothing) return;
    FSettings.Smoothing = value;
    DecodeSettingChanged();
}
