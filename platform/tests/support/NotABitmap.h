// Test support for every library's tests: a graphic of a class other than TBitmap, of a given
// size, that holds no pixels. For the paths that must refuse, skip or convert a graphic that is
// not a bitmap.
#pragma once

#include "Graphic.h"

class TNotABitmap : public TGraphic {
  public:
    explicit TNotABitmap(int width = 0, int height = 0) : FWidth(width), FHeight(height) {}
    bool GetEmpty() const override { return FWidth == 0 || FHeight == 0; }
    int GetWidth() const override { return FWidth; }
    int GetHeight() const override { return FHeight; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}

  private:
    int FWidth, FHeight;
};
