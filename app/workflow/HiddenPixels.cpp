/*
 * Finds and paints the pixels a picture leaves fully transparent. Of reads a loaded bitmap's alpha
 * bytes and transparent colour into a byte mask, and AddAlphaMask ORs a decoder's inverted alpha
 * into that same mask. PaintHiddenPixels later writes a key colour over the masked pixels of a
 * 24-bit copy. Each step that may have added nothing ends with DropIfNoneHidden, so an empty mask
 * means nothing is hidden, and painting with it is a no-op.
 */
#include "HiddenPixels.h"

#include <algorithm>
#include <cstring>

namespace {
// A key whose top byte is 1 names a palette entry by the index in its low byte, the form
// LoadPicture builds for gray PNGs; clNone is excluded before that test.
bool IsEntryIndex(TColor color) {
    return color != clNone && (static_cast<std::uint32_t>(color) >> 24) == 1;
}

// The palette index of pixel x in a row of 1, 4 or 8 bits per pixel, packed from the high bit.
unsigned IndexAt(const std::uint8_t* row, int x, TPixelFormat format) {
    switch (format) {
        case pf1bit:
            // One bit per pixel: x=10 reads byte 1 and shifts right by 7-2=5, so pixel 0 is the
            // highest bit of byte 0.
            return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case pf4bit:
            // Four bits per pixel: an even x takes the high nibble and an odd x the low one, so
            // x=3 is the low nibble of byte 1.
            return (x & 1) ? row[x >> 1] & 0x0Fu : static_cast<unsigned>(row[x >> 1] >> 4);
        default:
            return row[x];
    }
}
}  // namespace

bool THiddenPixels::Hidden(int x, int y) const {
    // Out-of-range coordinates and an empty mask both answer not hidden, so callers need no bounds
    // check of their own.
    if (FMask.empty() || x < 0 || y < 0 || x >= FWidth || y >= FHeight) return false;
    return FMask[static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
                 static_cast<std::size_t>(x)] != 0;
}

void THiddenPixels::Clear() {
    FWidth = FHeight = 0;
    // Swapping with a fresh vector releases the storage, which clear() would keep.
    std::vector<std::uint8_t>().swap(FMask);
}

void THiddenPixels::Swap(THiddenPixels& other) noexcept {
    std::swap(FWidth, other.FWidth);
    std::swap(FHeight, other.FHeight);
    FMask.swap(other.FMask);
}

void THiddenPixels::Allocate() {
    // Only a missing mask is made, zero-filled from FWidth and FHeight, so later calls keep what
    // is already marked; the size must be set before the first call.
    if (FMask.empty())
        FMask.assign(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), 0);
}

void THiddenPixels::Hide(int x, int y) {
    Allocate();
    // No bounds check here: Of passes only coordinates inside the picture.
    MutableRow(y)[x] = 1;
}

void THiddenPixels::DropIfNoneHidden() {
    // An empty mask also counts as none hidden, since find then returns end.
    if (std::find(FMask.begin(), FMask.end(), 1) == FMask.end()) Clear();
}

THiddenPixels THiddenPixels::Of(const TBitmap& picture) {
    THiddenPixels hidden;
    // The size is set first because Allocate and every loop below read it.
    hidden.FWidth = picture.GetWidth();
    hidden.FHeight = picture.GetHeight();
    if (picture.GetEmpty()) return hidden;
    const TPixelFormat format = picture.GetPixelFormat();
    if (format == pf32bit) {
        bool anyVisible = false;
        // The first pass only looks for a nonzero alpha and stops after the row where one appears,
        // so a picture whose fourth byte is all zero allocates no mask.
        for (int y = 0; y < hidden.FHeight && !anyVisible; ++y) {
            const std::uint8_t* row = picture.ScanLine(y);
            for (int x = 0; x < hidden.FWidth; ++x) anyVisible |= row[4 * x + 3] != 0;
        }
        if (anyVisible) {
            hidden.Allocate();
            for (int y = 0; y < hidden.FHeight; ++y) {
                const std::uint8_t* row = picture.ScanLine(y);
                std::uint8_t* out = hidden.MutableRow(y);
                // Only alpha 0 is marked; alpha 1 to 254 stays visible.
                for (int x = 0; x < hidden.FWidth; ++x) out[x] = row[4 * x + 3] == 0;
            }
            // A picture whose every alpha is 255 leaves a mask of zeros, which is dropped here.
            hidden.DropIfNoneHidden();
        }
    }
    // The colour-key step runs after the alpha step, and Hide adds to whatever mask that step
    // left.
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
    // An empty mask adds nothing; a mask of another size or depth is rejected before any byte
    // changes.
    if (alphaMask.GetEmpty()) return;
    if (alphaMask.GetWidth() != FWidth || alphaMask.GetHeight() != FHeight ||
        alphaMask.GetPixelFormat() != pf8bit)
        throw EInvalidGraphicOperation("The alpha mask does not fit the picture");
    Allocate();
    for (int y = 0; y < FHeight; ++y) {
        const std::uint8_t* row = alphaMask.ScanLine(y);
        std::uint8_t* out = MutableRow(y);
        // A mask byte of 255 means alpha 0; ORing keeps the pixels the colour key already hid.
        for (int x = 0; x < FWidth; ++x) out[x] |= row[x] == 255;
    }
    DropIfNoneHidden();
}

void PaintHiddenPixels(TBitmap& picture, const THiddenPixels& hidden, TColor key) {
    if (hidden.Empty()) return;
    if (picture.GetWidth() != hidden.Width() || picture.GetHeight() != hidden.Height() ||
        picture.GetPixelFormat() != pf24bit)
        throw EInvalidGraphicOperation("The transparency does not fit the picture");
    // The key's bytes in the blue, green, red order of a 24-bit row, as Reduce.cpp also compares
    // them.
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>((key >> 16) & 0xFF),
                                   static_cast<std::uint8_t>((key >> 8) & 0xFF),
                                   static_cast<std::uint8_t>(key & 0xFF)};
    // Hidden pixels come in runs (a figure's surroundings): eight mask bytes at a time are
    // skipped when all are shown and filled in one copy when all are hidden.
    std::uint8_t eight[24];
    // Eight copies of the key pixel, one for each mask byte of a group.
    for (int i = 0; i < 24; ++i) eight[i] = bytes[i % 3];
    // Eight mask bytes that are all 1; the value is the same in either byte order.
    constexpr std::uint64_t kAllHidden = 0x0101010101010101u;
    const int width = hidden.Width();
    for (int y = 0; y < hidden.Height(); ++y) {
        std::uint8_t* row = picture.ScanLine(y);
        const std::uint8_t* mask = hidden.Row(y);
        int x = 0;
        // Groups of eight start at x=0; a width of 21 handles pixels 0 to 15 here and 16 to 20 in
        // the tail loop below.
        for (; x + 8 <= width; x += 8) {
            std::uint64_t group = 0;
            // memcpy reads the eight mask bytes without any alignment requirement.
            std::memcpy(&group, mask + x, 8);
            if (group == 0) continue;
            if (group == kAllHidden) {
                std::memcpy(row + 3 * x, eight, 24);
                continue;
            }
            // A mixed group is painted pixel by pixel.
            for (int i = x; i < x + 8; ++i)
                if (mask[i]) std::memcpy(row + 3 * i, bytes, 3);
        }
        for (; x < width; ++x)
            if (mask[x]) std::memcpy(row + 3 * x, bytes, 3);
    }
}
