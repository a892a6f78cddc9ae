#include "HiddenPixels.h"

#include <algorithm>
#include <cstring>

namespace {
bool IsEntryIndex(TColor color) {
    return color != clNone && (static_cast<std::uint32_t>(color) >> 24) == 1;
}

// The palette index of pixel x in a row of 1, 4 or 8 bits per pixel, packed from the high bit.
unsigned IndexAt(const std::uint8_t* row, int x, TPixelFormat format) {
    switch (format) {
        case pf1bit:
            return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case pf4bit:
            return (x & 1) ? row[x >> 1] & 0x0Fu : static_cast<unsigned>(row[x >> 1] >> 4);
        default:
            return row[x];
    }
}
}  // namespace

bool THiddenPixels::Hidden(int x, int y) const {
    if (FMask.empty() || x < 0 || y < 0 || x >= FWidth || y >= FHeight) return false;
    return FMask[static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
                 static_cast<std::size_t>(x)] != 0;
}

void THiddenPixels::Clear() {
    FWidth = FHeight = 0;
    std::vector<std::uint8_t>().swap(FMask);
}

void THiddenPixels::Swap(THiddenPixels& other) noexcept {
    std::swap(FWidth, other.FWidth);
    std::swap(FHeight, other.FHeight);
    FMask.swap(other.FMask);
}

void THiddenPixels::Hide(int x, int y) {
    if (FMask.empty())
        FMask.assign(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), 0);
    FMask[static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
          static_cast<std::size_t>(x)] = 1;
}

THiddenPixels THiddenPixels::Of(const TBitmap& picture) {
    THiddenPixels hidden;
    hidden.FWidth = picture.GetWidth();
    hidden.FHeight = picture.GetHeight();
    if (picture.GetEmpty()) return hidden;
    const TPixelFormat format = picture.GetPixelFormat();
    if (format == pf32bit) {
        bool anyVisible = false;
        for (int y = 0; y < hidden.FHeight && !anyVisible; ++y) {
            const std::uint8_t* row = picture.ScanLine(y);
            for (int x = 0; x < hidden.FWidth; ++x)
                if (row[4 * x + 3] != 0) {
                    anyVisible = true;
                    break;
                }
        }
        if (anyVisible)
            for (int y = 0; y < hidden.FHeight; ++y) {
                const std::uint8_t* row = picture.ScanLine(y);
                for (int x = 0; x < hidden.FWidth; ++x)
                    if (row[4 * x + 3] == 0) hidden.Hide(x, y);
            }
    }
    if (!picture.GetTransparent()) return hidden;
    const TColor key = picture.GetTransparentColor();
    if (key == clNone) return hidden;
    const bool indexed = format == pf1bit || format == pf4bit || format == pf8bit;
    if (indexed && IsEntryIndex(key)) {
        // By index: another entry may hold the same colour and stay opaque.
        const unsigned entry = static_cast<unsigned>(key) & 0xFFu;
        for (int y = 0; y < hidden.FHeight; ++y) {
            const std::uint8_t* row = picture.ScanLine(y);
            for (int x = 0; x < hidden.FWidth; ++x)
                if (IndexAt(row, x, format) == entry) hidden.Hide(x, y);
        }
        return hidden;
    }
    if (IsEntryIndex(key)) return hidden;  // an entry of a palette the picture no longer has
    for (int y = 0; y < hidden.FHeight; ++y)
        for (int x = 0; x < hidden.FWidth; ++x)
            if ((picture.GetPixel(x, y) & 0xFFFFFF) == (key & 0xFFFFFF)) hidden.Hide(x, y);
    return hidden;
}

void THiddenPixels::AddAlphaMask(const TBitmap& alphaMask) {
    if (alphaMask.GetEmpty()) return;
    if (alphaMask.GetWidth() != FWidth || alphaMask.GetHeight() != FHeight ||
        alphaMask.GetPixelFormat() != pf8bit)
        throw EInvalidGraphicOperation("The alpha mask does not fit the picture");
    for (int y = 0; y < FHeight; ++y) {
        const std::uint8_t* row = alphaMask.ScanLine(y);
        for (int x = 0; x < FWidth; ++x)
            if (row[x] == 255) Hide(x, y);
    }
}

void PaintHiddenPixels(TBitmap& picture, const THiddenPixels& hidden, TColor key) {
    if (hidden.Empty()) return;
    if (picture.GetWidth() != hidden.Width() || picture.GetHeight() != hidden.Height() ||
        picture.GetPixelFormat() != pf24bit)
        throw EInvalidGraphicOperation("The transparency does not fit the picture");
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>((key >> 16) & 0xFF),
                                   static_cast<std::uint8_t>((key >> 8) & 0xFF),
                                   static_cast<std::uint8_t>(key & 0xFF)};
    for (int y = 0; y < hidden.Height(); ++y) {
        std::uint8_t* row = picture.ScanLine(y);
        const std::uint8_t* mask = hidden.Row(y);
        for (int x = 0; x < hidden.Width(); ++x)
            if (mask[x]) std::memcpy(row + 3 * x, bytes, 3);
    }
}
