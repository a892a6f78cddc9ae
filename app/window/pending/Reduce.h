// Stand-in declaration of the workflow's reduction until the engine joins the build; the build
// uses it only while app/workflow/Reduce.h does not exist.
#pragma once

#include <functional>
#include <string>

#include "Bitmap.h"

using TReduceProgress = std::function<void(const std::string& text)>;

inline constexpr const char* kWindowTitle = "Vitrane ver1.2　Created by ぬぽ";

void ReduceImage(TBitmap& source, TBitmap& result, TColor transparent, TColor background,
                 const TReduceProgress& progress);
