// The glue between platform bitmaps and the keyed reduction engine.
#pragma once

#include <functional>
#include <string>

#include "Bitmap.h"
#include "Exceptions.h"
#include "Version.h"

// Called with each progress text of a run ("i / S <Width>", "i / D <Height>"), then once more
// with the window title ("Vitrane ver1.2　Created by ぬぽ" for version 1.2) after the run.
using TReduceProgress = std::function<void(const std::string& text)>;

inline constexpr const char* kWindowTitle = "Vitrane ver" VITRANE_VERSION_SHORT "　Created by ぬぽ";

inline constexpr const char* SNoSourcePicture = "no source picture to reduce";
inline constexpr const char* SNoTargetPixels = "the target size has no pixels";

// Makes both bitmaps 24-bit, then reduces source into result at result's current size, keying
// out transparent and filling background where nothing counted. result's size must be set
// beforehand; only its pixels change. An empty source or an empty result raises
// EInvalidGraphicOperation (SNoSourcePicture, SNoTargetPixels) before anything is touched.
void ReduceImage(TBitmap& source, TBitmap& result, TColor transparent, TColor background,
                 const TReduceProgress& progress);
