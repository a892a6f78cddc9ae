#include <gtest/gtest.h>

#include "Bitmap.h"

// Shrinking one side to 0 keeps the other and copies nothing (the UBSan build checks that no
// null pointer reaches memcpy).
TEST(Bitmap, ShrinkOneSideToZero) {
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(3, 2);
    bmp.SetWidth(0);
    EXPECT_EQ(bmp.GetWidth(), 0);
    EXPECT_EQ(bmp.GetHeight(), 2);
    EXPECT_TRUE(bmp.GetEmpty());
    bmp.SetWidth(2);
    EXPECT_EQ(bmp.GetPixel(1, 1), clBlack);
    bmp.SetHeight(0);
    bmp.SetHeight(1);
    EXPECT_EQ(bmp.RowSize(), 8);
}
