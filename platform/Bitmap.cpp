#include "Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "BmpReader.h"
#include "BmpWriter.h"
#include "PixelRows.h"
#include "PlatformTexts.h"

int BitsPerPixel(TPixelFormat format) {
    switch (format) {
        case pf1bit:
            return 1;
        case pf4bit:
            return 4;
        case pf8bit:
            return 8;
        case pf15bit:
        case pf16bit:
            return 16;
        case pf32bit:
            return 32;
        default:
            return 24;
    }
}

void CheckBitmapPixels(std::int64_t width, std::int64_t height) {
    if (width * height > kMaxBitmapPixels)
        throw EOutOfResources("Bitmap too large: " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels");
}

TBitmap::~TBitmap() = default;

void TBitmap::Reallocate(int width, int height, TPixelFormat format, bool keep) {
    if (width < 0 || height < 0) throw EInvalidGraphicOperation("Invalid bitmap size");
    CheckBitmapPixels(width, height);
    const std::int64_t rowSize = GetLineSize64(width, BitsPerPixel(format));
    TPixelStore bits;
    try {
        bits = TPixelStore(static_cast<std::size_t>(rowSize * height));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of memory for a " + std::to_string(width) + " x " +
                              std::to_string(height) + " bitmap");
    }
    // A zero-width side leaves nothing to copy, and memcpy must not see the null data pointer
    // of an empty vector.
    if (keep && StorageLayout(format) == StorageLayout(FPixelFormat) && rowSize > 0 &&
        !FBits.empty()) {
        const int rows = std::min(height, FHeight);
        const auto bytes = static_cast<std::size_t>(std::min<std::int64_t>(
            rowSize, (std::int64_t{std::min(width, FWidth)} * BitsPerPixel(format) + 7) / 8));
        for (int y = 0; y < rows; ++y)
            std::memcpy(
                bits.data() + static_cast<std::size_t>(y * rowSize),
                FBits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FRowSize),
                bytes);
    }
    FBits = std::move(bits);
    FWidth = width;
    FHeight = height;
    FRowSize = static_cast<int>(rowSize);
    FPixelFormat = format;
}

void TBitmap::SetWidth(int value) {
    if (value == FWidth) return;
    Reallocate(value, FHeight, FPixelFormat, true);
    Changed();
}

void TBitmap::SetHeight(int value) {
    if (value == FHeight) return;
    Reallocate(FWidth, value, FPixelFormat, true);
    Changed();
}

void TBitmap::SetSize(int width, int height) {
    if (width == FWidth && height == FHeight) return;
    Reallocate(width, height, FPixelFormat, true);
    Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat value) {
    if (value == FPixelFormat) return;
    if (StorageLayout(value) == StorageLayout(FPixelFormat) || GetEmpty()) {
        Reallocate(FWidth, FHeight, value, true);
        Changed();
        return;
    }
    TBitmap old;
    old.FWidth = FWidth;
    old.FHeight = FHeight;
    old.FRowSize = FRowSize;
    old.FPixelFormat = FPixelFormat;
    old.FBits = std::move(FBits);
    Reallocate(FWidth, FHeight, value, false);
    if (IsPaletteFormat(value) && (!FPalette || FPalette->Entries.empty()))
        FPalette = CreatePalette(DefaultPalette(value));
    const auto& oldEntries = EntriesOf(FPalette.get());
    std::unique_ptr<TQuantizer> quantizer;
    if (IsPaletteFormat(value))
        quantizer = std::make_unique<TQuantizer>(oldEntries, 1 << BitsPerPixel(value));
    std::vector<TBgra> row(static_cast<std::size_t>(FWidth));
    for (int y = 0; y < FHeight; ++y) {
        ReadRow(old.FPixelFormat, old.ScanLine(y), FWidth, oldEntries, row.data());
        WriteRow(value, ScanLine(y), FWidth, row.data(), quantizer.get());
    }
    Changed();
}

void TBitmap::SetPalette(HPALETTE value) {
    FPalette = std::move(value);
    PaletteModified = true;
    Changed();
}

TColor TBitmap::GetTransparentColor() const {
    if (FTransparentColorSet) return FTransparentColor;
    if (GetEmpty()) return clNone;
    return GetPixel(0, FHeight - 1);
}

void TBitmap::SetTransparentColor(TColor value) {
    FTransparentColor = value;
    FTransparentColorSet = true;
    Changed();
}

std::uint8_t* TBitmap::ScanLine(int y) {
    if (y < 0 || y >= FHeight) throw EInvalidGraphicOperation(SScanLineOutOfRange);
    return FBits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FRowSize);
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
    if (y < 0 || y >= FHeight) throw EInvalidGraphicOperation(SScanLineOutOfRange);
    return FBits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FRowSize);
}

TColor TBitmap::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return clNone;
    const TBgra c = ReadPixel(FPixelFormat, ScanLine(y), x, EntriesOf(FPalette.get()));
    return RGB(c.r, c.g, c.b);
}

void TBitmap::SetPixel(int x, int y, TColor color) {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
    const TBgra c{static_cast<std::uint8_t>(GetBValue(color)),
                  static_cast<std::uint8_t>(GetGValue(color)),
                  static_cast<std::uint8_t>(GetRValue(color)), 0};
    WritePixel(FPixelFormat, ScanLine(y), x, c, EntriesOf(FPalette.get()));
}

void TBitmap::CopyFrom(const TBitmap& source) {
    if (&source == this) return;
    FBits = source.FBits;
    FWidth = source.FWidth;
    FHeight = source.FHeight;
    FRowSize = source.FRowSize;
    FPixelFormat = source.FPixelFormat;
    FPalette = CopyPalette(source.FPalette.get());
    FTransparent = source.FTransparent;
    FTransparentColor = source.FTransparentColor;
    FTransparentColorSet = source.FTransparentColorSet;
}

void TBitmap::Swap(TBitmap& other) {
    if (&other == this) return;
    std::swap(FBits, other.FBits);
    std::swap(FWidth, other.FWidth);
    std::swap(FHeight, other.FHeight);
    std::swap(FRowSize, other.FRowSize);
    std::swap(FPixelFormat, other.FPixelFormat);
    std::swap(FPalette, other.FPalette);
    std::swap(FTransparent, other.FTransparent);
    std::swap(FTransparentColor, other.FTransparentColor);
    std::swap(FTransparentColorSet, other.FTransparentColorSet);
    PaletteModified = other.PaletteModified = true;
    Changed();
    other.Changed();
}

void TBitmap::Assign(const TGraphic* source) {
    if (!source) {
        Reallocate(0, 0, FPixelFormat, false);
        FPalette.reset();
        Changed();
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        CopyFrom(*bitmap);
        PaletteModified = true;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TBitmap::LoadFromStream(TStream& stream) {
    const std::int64_t start = stream.GetPosition();
    const std::int64_t size = stream.GetSize() - start;
    // A BMP of the largest bitmap we accept is about 1 GiB; anything larger is not ours to read.
    if (size <= 0 || size > (kMaxBitmapPixels * 4 + (1 << 20)))
        throw EInvalidGraphic(SInvalidBitmapImage);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    stream.ReadBuffer(bytes.data(), size);
    ReadBmpFile(bytes, *this);
    Changed();
}

void TBitmap::SaveToStream(TStream& stream) {
    WriteBmpFile(*this, stream);
}

void TBitmap::LoadFromClipboardFormat(TClipboardFormat format, const TBitmapHandle* data,
                                      const TLogPalette*) {
    if (format != CF_BITMAP || !data) throw EInvalidGraphic(SUnsupportedClipboardFormat);
    if (data->Width < 0 || data->Height < 0 ||
        static_cast<std::int64_t>(data->Pixels.size()) <
            std::int64_t{data->Width} * data->Height * 4)
        throw EInvalidGraphic(SInvalidBitmapImage);
    const TPixelFormat pixelFormat = data->HasAlpha ? pf32bit : pf24bit;
    Reallocate(data->Width, data->Height, pixelFormat, false);
    FPalette.reset();
    for (int y = 0; y < FHeight; ++y) {
        const auto* in = reinterpret_cast<const TBgra*>(data->Pixels.data() +
                                                        static_cast<std::size_t>(y) *
                                                            static_cast<std::size_t>(FWidth) * 4);
        WriteRow(pixelFormat, ScanLine(y), FWidth, in, nullptr);
    }
    Changed();
}

void TBitmap::SaveToClipboardFormat(TClipboardFormat& format, HBITMAP& data,
                                    HPALETTE& palette) const {
    format = CF_BITMAP;
    auto handle = std::make_unique<TBitmapHandle>();
    handle->Width = FWidth;
    handle->Height = FHeight;
    handle->Pixels.resize(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight) * 4);
    for (int y = 0; y < FHeight; ++y) {
        auto* out = reinterpret_cast<TBgra*>(handle->Pixels.data() +
                                             static_cast<std::size_t>(y) *
                                                 static_cast<std::size_t>(FWidth) * 4);
        ReadRow(FPixelFormat, ScanLine(y), FWidth, EntriesOf(FPalette.get()), out);
        for (int x = 0; x < FWidth; ++x) out[x].a = 255;
    }
    data = std::move(handle);
    palette = CopyPalette(FPalette.get());
}

TCanvas& TBitmap::Canvas() {
    if (!FCanvas) FCanvas = std::make_unique<TCanvas>(*this);
    return *FCanvas;
}
