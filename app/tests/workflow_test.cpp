/*
 * Tests the file workflow of LoadPicture and SavePicture against real files in a fresh temporary
 * folder. The writer and reader are chosen by extension, in any case, and never by content.
 * Unknown extensions leave the target and the folder as they were. BMP round-trips exactly and
 * JPEG within a small loss. A damaged or missing file raises and keeps the target, and a failed
 * save keeps the old file. Names with Japanese characters and spaces are used to show that paths
 * go through unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Workflow.h"

namespace {
namespace fs = std::filesystem;

// Each instance gets its own folder, named from the process id and a per-process counter, and
// removes it with all contents when destroyed.
class TempDir {
  public:
    TempDir()
        : FPath(fs::temp_directory_path() /
                ("vitrane-wf-" + std::to_string(::getpid()) + "-" + std::to_string(counter++))) {
        fs::create_directories(FPath);
    }
    ~TempDir() { fs::remove_all(FPath); }
    std::string File(const std::string& name) const { return (FPath / name).string(); }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(FPath))
            out.push_back(e.path().filename().string());
        return out;
    }

  private:
    static inline int counter = 0;
    fs::path FPath;
};

// A 24-bit picture with a fixed pattern whose channels wrap modulo 256, so a round trip can be
// compared pixel by pixel.
void Fill(TBitmap& b, int w, int h) {
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, RGB(x * 40 % 256, y * 60 % 256, (x + y) * 17 % 256));
}

// The assertions stop at the first difference and report its coordinates; they return only from
// this helper, not from the calling test.
void ExpectSamePixels(const TBitmap& a, const TBitmap& b) {
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << x << "," << y;
}

// ExtractFileExt looks only at the last path component, so a dot in a folder name gives no
// extension, and the extension keeps its case.
TEST(Workflow, ExtensionIsFromTheLastDotOfTheLastComponent) {
    EXPECT_EQ(ExtractFileExt("/a/b/pic.Png"), ".Png");
    EXPECT_EQ(ExtractFileExt("/a.dir/pic"), "");
    EXPECT_EQ(ExtractFileExt("pic.tar.jpg"), ".jpg");
    EXPECT_EQ(ExtractFileExt("noext"), "");
    EXPECT_EQ(ChangeFileExtToNone("/x/y/名前 付き.png"), "/x/y/名前 付き");
    EXPECT_EQ(ChangeFileExtToNone("/x.d/y"), "/x.d/y");
    EXPECT_EQ(UpperCase(".jPg"), ".JPG");
}

// .jpeg, .jpe, .dib, .gif and a bare name are all refused; the target keeps its 3 x 2 size and no
// file is written.
TEST(Workflow, UnknownExtensionsLeaveEverythingAlone) {
    TempDir dir;
    TBitmap target;
    Fill(target, 3, 2);
    for (const char* name : {"a.jpeg", "a.gif", "a", "a.dib", "a.jpe"})
        EXPECT_EQ(LoadPicture(target, dir.File(name)), kLoadUnknownExtension) << name;
    EXPECT_EQ(target.GetWidth(), 3);
    for (const char* name : {"out.jpeg", "out.gif", "out"})
        EXPECT_EQ(SavePicture(target, dir.File(name)), TSaveResult::UnknownExtension) << name;
    EXPECT_TRUE(dir.Names().empty());
}

TEST(Workflow, BmpRoundTripWithJapaneseNameAndAnyCase) {
    TempDir dir;
    TBitmap picture;
    Fill(picture, 7, 5);
    const std::string name = dir.File("スプライト 1.BmP");
    // The mixed-case .BmP still selects the BMP writer.
    ASSERT_EQ(SavePicture(picture, name), TSaveResult::Saved);
    EXPECT_EQ(picture.GetPixelFormat(), pf24bit);
    TBitmap back;
    ASSERT_EQ(LoadPicture(back, name), kLoadOk);
    EXPECT_EQ(back.GetPixelFormat(), pf24bit);
    ExpectSamePixels(picture, back);
    // The file is a 24-bit BMP.
    std::ifstream in(name, std::ios::binary);
    std::vector<unsigned char> head(30);
    in.read(reinterpret_cast<char*>(head.data()), 30);
    // A BMP file starts with "BM". The 14-byte file header and 14 bytes into the info header put
    // the bit count at offset 28.
    EXPECT_EQ(head[0], 'B');
    EXPECT_EQ(head[1], 'M');
    EXPECT_EQ(head[28], 24);
}

// JPEG is lossy, so each channel may differ by up to 12; the loaded picture is brought to 24 bits
// before its pixels are read.
TEST(Workflow, JpgRoundTripStaysWithinTheCodecsLoss) {
    TempDir dir;
    TBitmap picture;
    picture.SetPixelFormat(pf24bit);
    picture.SetSize(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) picture.SetPixel(x, y, RGB(40 + x * 8, 90, 200 - y * 6));
    const std::string name = dir.File("写真.Jpg");
    ASSERT_EQ(SavePicture(picture, name), TSaveResult::Saved);
    TBitmap back;
    ASSERT_EQ(LoadPicture(back, name), kLoadOk);
    back.SetPixelFormat(pf24bit);
    ASSERT_EQ(back.GetWidth(), 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const TColor a = picture.GetPixel(x, y), b = back.GetPixel(x, y);
            EXPECT_NEAR(GetRValue(a), GetRValue(b), 12);
            EXPECT_NEAR(GetGValue(a), GetGValue(b), 12);
            EXPECT_NEAR(GetBValue(a), GetBValue(b), 12);
        }
}

// BMP bytes under .png and .jpg names go to the PNG and JPEG readers and fail there, and the
// target stays empty.
TEST(Workflow, ContentIsNeverSniffed) {
    TempDir dir;
    TBitmap picture;
    Fill(picture, 3, 3);
    ASSERT_EQ(SavePicture(picture, dir.File("real.bmp")), TSaveResult::Saved);
    std::filesystem::copy_file(dir.File("real.bmp"), dir.File("fake.png"));
    std::filesystem::copy_file(dir.File("real.bmp"), dir.File("fake.jpg"));
    TBitmap target;
    EXPECT_THROW(LoadPicture(target, dir.File("fake.png")), EInvalidGraphic);
    EXPECT_THROW(LoadPicture(target, dir.File("fake.jpg")), EInvalidGraphic);
    EXPECT_TRUE(target.GetEmpty());
}

// A file that starts like a BMP but is not one raises Exception, a missing one EFOpenError, and in
// both cases the 4 x 4 target keeps its size.
TEST(Workflow, DamagedFileRaisesAndKeepsTheTarget) {
    TempDir dir;
    const std::string name = dir.File("bad.bmp");
    std::ofstream(name, std::ios::binary) << "BM this is not a bitmap";
    TBitmap target;
    Fill(target, 4, 4);
    EXPECT_THROW(LoadPicture(target, name), Exception);
    EXPECT_EQ(target.GetWidth(), 4);
    EXPECT_THROW(LoadPicture(target, dir.File("missing.bmp")), EFOpenError);
    EXPECT_EQ(target.GetHeight(), 4);
}

// After the failed write the old bytes are still there and the folder holds one file, so no
// partial or temporary file was left behind.
TEST(Workflow, FailedSaveLeavesTheOldFileAndNoPartial) {
    TempDir dir;
    const std::string name = dir.File("keep.bmp");
    std::ofstream(name, std::ios::binary) << "old contents";
    TBitmap empty;  // a 0x0 picture cannot be written as BMP
    EXPECT_THROW(SavePicture(empty, name), Exception);
    std::ifstream in(name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "old contents");
    EXPECT_EQ(dir.Names().size(), 1u);
}
}  // namespace
