// The glue between platform bitmaps and the keyed reduction engine.
#pragma once

#include <functional>
#include <string>

#include "Bitmap.h"

// Called with each progress text of a run ("i / S <Width>", "i / D <Height>"), then once more
// with the window title "Vitrane ver1.2　Created by ぬぽ" after the run.
using TReduceProgress = std::function<void(const std::string& text)>;

inline constexpr const char* kWindowTitle = "Vitrane ver1.2　Created by ぬぽ";

// Makes both bitmaps 24-bit, then reduces source into result at result's current size, keying
// out transparent and filling background where nothing counted. result's size must be set
// beforehand; only its pixels change. An empty source or an empty result raises
// std::invalid_argument before anything is touched.
void ReduceImage(TBitmap& source, TBitmap& result, TColor transparent, TColor background,
                 const TReduceProgress& progress);

// The alpha channel of a reduced copy, as the PNG writer takes it (8-bit, 255 - alpha): 255
// (fully transparent) at every result pixel whose box held no counted pixel of source, the
// pixels that take the background colour, and 0 (opaque) at every other. source is the picture
// as it was reduced, with its hidden pixels painted in the transparent colour; mask is sized
// to width x height. The answer comes from the same reduction run over a two-colour form of
// the source, so its boxes are the reduction's own. That form is made in place, to need no
// second picture: source's pixels are lost.
void ReduceAlphaMask(TBitmap& source, TColor transparent, int width, int height, TBitmap& mask);
