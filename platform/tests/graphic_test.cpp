/*
 * Checks the picture-format registry, errors when assigning between unrelated graphic classes,
 * change notification for the transparent flag, and that a failed save leaves no file behind. The
 * registry test unregisters each class it registered, and then checks that lookups for that class
 * fail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "Bitmap.h"
#include "support/NotABitmap.h"

namespace {
TEST(Graphic, RegistryFindsClassesByExtensionInAnyCase) {
    // Extensions are registered lowercase and without a dot, yet they are looked up at 14 and 15
    // with a dot and in mixed case, so the registry must normalise both before matching.
    TPicture::RegisterFileFormat<TNotABitmap>("oth", "Other Format");
    TPicture::RegisterFileFormat<TBitmap>("bmp", "Bitmaps");
    EXPECT_NE(dynamic_cast<TNotABitmap*>(TPicture::CreateForExtension(".OTH").get()), nullptr);
    EXPECT_NE(dynamic_cast<TBitmap*>(TPicture::CreateForExtension("Bmp").get()), nullptr);
    EXPECT_EQ(TPicture::DescriptionOf("oth"), "Other Format");
    // Unregistering one class drops only its own extension; bmp still resolves at 19.
    TPicture::UnregisterGraphicClass<TNotABitmap>();
    EXPECT_EQ(TPicture::CreateForExtension("oth"), nullptr);
    EXPECT_NE(TPicture::CreateForExtension("bmp"), nullptr);
    TPicture::UnregisterGraphicClass<TBitmap>();
    EXPECT_EQ(TPicture::CreateForExtension("bmp"), nullptr);
}

TEST(Graphic, AssigningUnrelatedClassesRaises) {
    TNotABitmap other;
    TBitmap bitmap;
    EXPECT_THROW(bitmap.Assign(other), EConvertError);
    EXPECT_THROW(other.Assign(bitmap), EConvertError);
    // A null source raises the same error as an unrelated class.
    EXPECT_THROW(other.Assign(nullptr), EConvertError);
}

TEST(Graphic, TransparentFlagSignalsOnlyRealChanges) {
    TBitmap b;
    int changes = 0;
    b.OnChange = [&](TObject*) { ++changes; };
    // A new bitmap is not transparent, so setting false is no change and fires nothing; only the
    // first true counts, and the repeat at 39 leaves the count at 1.
    b.SetTransparent(false);
    EXPECT_EQ(changes, 0);
    b.SetTransparent(true);
    b.SetTransparent(true);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(b.GetTransparent());
}

TEST(Graphic, SaveToFileIsAtomic) {
    TBitmap empty;  // refuses to be written
    const std::string name = ::testing::TempDir() + "vitrane-graphic-atomic.bmp";
    // Clears any leftover from an earlier run, so the check at 49 sees only what this save did.
    std::remove(name.c_str());
    EXPECT_THROW(empty.SaveToFile(name), Exception);
    EXPECT_FALSE(std::ifstream(name).good());
}
}  // namespace
