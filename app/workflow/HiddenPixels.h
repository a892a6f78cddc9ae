// Pixels a picture leaves fully transparent, kept beside its colours.
//
// A picture with an alpha channel stores some colour under every pixel, also under the ones it
// shows nowhere; those colours are often black or an editor's leftovers. The reduction must
// treat such a pixel exactly like a pixel of the key colour, whatever the key colour is at the
// time. So a load keeps the stored colours untouched and records which pixels are hidden; the
// key colour is written over them only into the copy that is shown and reduced, and is written
// again when the key changes.
//
// Hidden are: alpha 0 in a 32-bit picture, the pixels of the picture's transparent colour (for
// a palette picture, of its transparent entry, by index), and for a PNG with an alpha channel
// the pixels whose alpha is 0. Partial alpha is not hidden: an anti-aliased edge keeps its
// colour and counts. A picture with nothing hidden has an empty mask, and painting it changes
// nothing, so pictures without transparency go through every step byte for byte as before.
#pragma once

#include <cstdint>
#include <vector>

#include "Bitmap.h"

class THiddenPixels {
  public:
    bool Empty() const { return FMask.empty(); }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool Hidden(int x, int y) const;
    // Row y of the mask, 1 where hidden; only when not Empty().
    const std::uint8_t* Row(int y) const {
        return FMask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth);
    }
    void Clear();
    void Swap(THiddenPixels& other) noexcept;

    // What `picture` hides, read in the form its reader delivered it (before it is made
    // 24-bit). A 32-bit picture in which every alpha is 0 is taken as one whose fourth byte
    // is unused, and hides nothing.
    static THiddenPixels Of(const TBitmap& picture);
    // Adds the pixels of an alpha mask (8-bit, 255 - alpha per pixel, as the PNG decoder
    // fills it) that are fully transparent. The mask must have the picture's size.
    void AddAlphaMask(const TBitmap& alphaMask);

  private:
    void Allocate();
    std::uint8_t* MutableRow(int y) {
        return FMask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth);
    }
    void Hide(int x, int y);
    void DropIfNoneHidden();

    int FWidth = 0;
    int FHeight = 0;
    // FWidth * FHeight bytes, top row first, each 1 (hidden) or 0; empty: none hidden.
    std::vector<std::uint8_t> FMask;
};

// Writes `key` into every hidden pixel of a 24-bit picture of the mask's size; with an empty
// mask it does nothing. The stored colours stay in whatever the caller copied from.
void PaintHiddenPixels(TBitmap& picture, const THiddenPixels& hidden, TColor key);
