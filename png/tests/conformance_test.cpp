// The public PNG conformance suite against libpng: every valid file decodes to the same pixels
// and ancillary values, and every x*.png file meets its expected outcome.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "ZudPng.h"
#include "support/LibpngRead.h"
#include "support/Oracle.h"

namespace fs = std::filesystem;

namespace {
// Lists the .png names in the suite folder, sorted. Names starting with 'x' are taken when invalid
// is true and the others when it is false. An unreadable folder leaves its error in ec and gives
// an empty list instead of throwing.
std::vector<std::string> SuiteFiles(bool invalid) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(PngSuiteDir(), ec)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".png") continue;
        if ((name[0] == 'x') == invalid) names.push_back(name);
    }
    // Directory iteration order is unspecified; sorting gives every run the same order of files
    // and failures.
    std::sort(names.begin(), names.end());
    return names;
}

// A macro rather than a function, because FAIL and GTEST_SKIP return from the calling test body. A
// missing folder fails the test when PngSuiteRequired says so; otherwise the test is skipped.
#define SKIP_WITHOUT_SUITE()                                                                 \
    do {                                                                                     \
        if (!fs::is_directory(PngSuiteDir())) {                                              \
            if (PngSuiteRequired()) FAIL() << "PNG suite folder missing: " << PngSuiteDir(); \
            GTEST_SKIP() << "PNG suite folder not found: " << PngSuiteDir()                  \
                         << " (set VITRANE_PNGSUITE to its path)";                           \
        }                                                                                    \
    } while (0)

// An empty Error means the load succeeded.
struct TLoaded {
    std::unique_ptr<TZUDPNG> Png = std::make_unique<TZUDPNG>();
    std::string Error;
};

TLoaded Load(const std::vector<std::uint8_t>& bytes) {
    TLoaded r;
    TMemoryStream stream;
    stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // The writes leave the position at the end, so it is rewound to let the decoder read from the
    // first byte.
    stream.SetPosition(0);
    // Only EZUDPNG is caught; any other exception escapes and fails the test.
    try {
        r.Png->LoadFromStream(stream);
    } catch (const EZUDPNG& e) {
        r.Error = e.what();
    }
    return r;
}

// Pixels compared in one RGBA layout; alpha only where we produce alpha.
void ExpectSamePixels(const std::string& name, const TZUDPNG& png, const TRgbaImage& oracle) {
    // Our alpha bitmap is passed only when the image has alpha; InternalAlphaBitmap needs a
    // non-const object.
    const TBitmap* alpha =
        png.HasAlpha ? &const_cast<TZUDPNG&>(png).InternalAlphaBitmap() : nullptr;
    const TRgbaImage ours = FromZudpng(png, alpha);
    ASSERT_EQ(ours.Width, oracle.Width) << name;
    ASSERT_EQ(ours.Height, oracle.Height) << name;
    int mismatches = 0;
    for (std::size_t i = 0; i < ours.Pixels.size(); ++i) {
        if (!alpha && i % 4 == 3) continue;
        // Every mismatch is counted, but only the first three are reported, to keep the output
        // short.
        if (ours.Pixels[i] != oracle.Pixels[i] && ++mismatches <= 3)
            ADD_FAILURE() << name << ": pixel " << i / 4 << " channel " << i % 4 << " ours "
                          << int(ours.Pixels[i]) << " libpng " << int(oracle.Pixels[i]);
    }
    EXPECT_EQ(mismatches, 0) << name;
}
}  // namespace

TEST(PngSuite, ValidFilesMatchLibpngPixels) {
    SKIP_WITHOUT_SUITE();
    const auto names = SuiteFiles(false);
    // Fewer than about a hundred files means the folder is incomplete, and a near-empty folder
    // would otherwise pass vacuously.
    ASSERT_GT(names.size(), 100u);
    for (const auto& name : names) {
        const auto bytes = ReadFileBytes((PngSuiteDir() / name).string());
        const TRgbaImage oracle = LibpngDecode(bytes);
        ASSERT_TRUE(oracle.Error.empty()) << name << ": " << oracle.Error;
        TLoaded ours = Load(bytes);
        ASSERT_TRUE(ours.Error.empty()) << name << ": " << ours.Error;
        ExpectSamePixels(name, *ours.Png, oracle);
    }
}

TEST(PngSuite, ValidFilesMatchLibpngMetadata) {
    SKIP_WITHOUT_SUITE();
    for (const auto& name : SuiteFiles(false)) {
        const auto bytes = ReadFileBytes((PngSuiteDir() / name).string());
        const TOracleMeta m = LibpngMeta(bytes);
        ASSERT_TRUE(m.Error.empty()) << name << ": " << m.Error;
        TLoaded r = Load(bytes);
        ASSERT_TRUE(r.Error.empty()) << name;
        const TZUDPNG& png = *r.Png;
        SCOPED_TRACE(name);
        const int ct = m.ColorType;
        // Bit 1 of the colour type marks colour, so types 0 and 4 are gray.
        const bool gray = (ct & 2) == 0;
        EXPECT_EQ(png.GrayScale, gray);
        EXPECT_EQ(png.InterlaceType == TZUDPNGInterlaceType::gptAdam7, m.Interlaced);
        // Truecolour types 2 and 6 store three samples per pixel in BitDepth. Example: type 2 at
        // depth 8 gives 24; alpha is not counted.
        EXPECT_EQ(png.BitDepth, ct == 2 || ct == 6 ? 3 * m.Depth : m.Depth);
        EXPECT_DOUBLE_EQ(png.Gamma, m.Gamma);
        EXPECT_EQ(png.XPixelsPerUnit, m.HasPhys ? static_cast<int>(m.ResX) : 0);
        EXPECT_EQ(png.YPixelsPerUnit, m.HasPhys ? static_cast<int>(m.ResY) : 0);
        EXPECT_EQ(static_cast<int>(png.UnitSpecifier), m.HasPhys ? m.Unit : 0);
        // Significant bits are kept for truecolour and palette images only.
        std::uint8_t sbit[4] = {0, 0, 0, 0};
        // The alpha slot is filled only for types with bit 4 set, that is, with an alpha channel.
        if (m.HasSbit && !gray) {
            sbit[0] = ct == 3 ? m.Sbit[0] : m.Sbit[0];
            sbit[1] = m.Sbit[1];
            sbit[2] = m.Sbit[2];
            if (ct & 4) sbit[3] = m.Sbit[3];
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(png.SignificantBits[i], sbit[i]) << "sBIT " << i;
        EXPECT_EQ(png.Comment, m.Comment);

        TColor bg = clNone;
        // 16-bit values are cut to their high byte. Example: 0xABCD shifted by 8 gives 0xAB.
        const int shift = m.Depth == 16 ? 8 : 0;
        if (m.HasBkgd) {
            if (ct == 3) {
                // Palette entries are packed as 0xRRGGBB and split into channels; at throws if the
                // index lies beyond the palette.
                const std::uint32_t e = m.Palette.at(static_cast<std::size_t>(m.BkgdIndex));
                bg = RGB(int(e >> 16), int(e >> 8 & 255), int(e & 255));
            } else if (gray) {
                // 65793 is 1 + 256 + 65536, which copies the gray byte into all three channels.
                // Example: 0x80 becomes 0x808080.
                bg = (m.BkgdGray >> shift) * 65793;
            } else {
                bg = RGB(m.BkgdR >> shift, m.BkgdG >> shift, m.BkgdB >> shift);
            }
        }
        EXPECT_EQ(png.BGColor, bg);

        TColor trans = clNone;
        bool paletteAlpha = false;
        // tRNS counts only for colour types without an alpha channel.
        if (m.HasTrns && !(ct & 4)) {
            if (ct == 3) {
                // A palette tRNS becomes one transparent colour only when exactly one entry has
                // alpha 0 and all others are 255. Entries past the tRNS length count as opaque.
                // Example: 4 entries with tRNS {255, 0} give zeros 1 and opaque 3, so entry 1 is
                // the colour. Any other mix is treated as palette alpha.
                int zeros = 0, opaque = 0, index = -1;
                for (std::size_t i = 0; i < m.Palette.size(); ++i) {
                    const int a = i < m.TrnsAlpha.size() ? m.TrnsAlpha[i] : 255;
                    if (a == 0) zeros++, index = static_cast<int>(i);
                    if (a == 255) opaque++;
                }
                if (zeros == 1 && opaque == static_cast<int>(m.Palette.size()) - 1) {
                    const std::uint32_t e = m.Palette[static_cast<std::size_t>(index)];
                    trans = RGB(int(e >> 16), int(e >> 8 & 255), int(e & 255));
                } else {
                    paletteAlpha = true;
                }
            } else if (gray) {
                trans = (m.TrnsGray >> shift) * 65793;
            } else {
                trans = RGB(m.TrnsR >> shift, m.TrnsG >> shift, m.TrnsB >> shift);
            }
        }
        EXPECT_EQ(png.GetTransColor(), trans);
        EXPECT_EQ(png.GetTransparent(), trans != clNone);
        EXPECT_EQ(png.HasAlpha, (ct & 4) != 0 || paletteAlpha);
    }
}

// Outcome of every x*.png file: refused with this exact message, or read (lenient by design).
struct TInvalidCase {
    const char* File;
    const char* Message;  // nullptr: decoded
    const char* Why;
};
const TInvalidCase kInvalidFiles[] = {
    {"xs1n0g01.png", "PNG LoadStream: Not PNG Format", "signature byte 1 corrupted"},
    {"xs2n0g01.png", "PNG LoadStream: Not PNG Format", "signature byte 2 corrupted"},
    {"xs4n0g01.png", "PNG LoadStream: Not PNG Format", "signature byte 4 corrupted"},
    {"xs7n0g01.png", "PNG LoadStream: Not PNG Format", "signature byte 7 corrupted"},
    {"xcrn0g04.png", "PNG LoadStream: Not PNG Format", "line ends converted: signature broken"},
    {"xlfn0g04.png", "PNG LoadStream: Not PNG Format", "line ends converted: signature broken"},
    {"xc1n0g08.png", "Read Header(PNG): Error ColorType", "colour type 1"},
    {"xc9n2c08.png", "Read Header(PNG): Error ColorType", "colour type 9: low three bits are 1"},
    {"xd0n2c08.png", "Read Header(PNG): Error BitDepth", "truecolour of depth 0"},
    {"xd3n2c08.png", "Read Header(PNG): Error BitDepth", "truecolour of depth 3"},
    {"xd9n2c08.png", "Read Header(PNG): Error BitDepth", "truecolour of depth 99"},
    {"xhdn0g08.png", nullptr, "wrong IHDR checksum: checksums are never verified"},
    {"xcsn0g01.png", nullptr, "wrong IDAT checksum: checksums are never verified"},
    {"xdtn0g01.png", nullptr, "no IDAT: no error, the picture stays empty"},
};

TEST(PngSuite, InvalidFilesHaveTheirOutcome) {
    SKIP_WITHOUT_SUITE();
    std::map<std::string, const TInvalidCase*> table;
    for (const auto& c : kInvalidFiles) table[c.File] = &c;
    const auto names = SuiteFiles(true);
    // Equal sizes, together with every name being found below, make table and folder match one to
    // one.
    EXPECT_EQ(names.size(), table.size()) << "every x file needs a row in the table";
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(table.count(name)) << "no expected outcome for " << name;
        const TInvalidCase& c = *table[name];
        const auto bytes = ReadFileBytes((PngSuiteDir() / name).string());
        TLoaded r = Load(bytes);
        // A refused file must give the exact message and leave the picture empty.
        if (c.Message) {
            EXPECT_EQ(r.Error, c.Message) << c.Why;
            EXPECT_TRUE(r.Png->GetEmpty());
            continue;
        }
        EXPECT_EQ(r.Error, "") << c.Why;
        // These files carry wrong checksums that our decoder does not check, so libpng must ignore
        // them too for the pixels to be comparable.
        const TRgbaImage oracle = LibpngDecode(bytes, /*ignoreCrc=*/true);
        if (oracle.Error.empty()) {
            ExpectSamePixels(name, *r.Png, oracle);
        } else {
            // libpng refuses it even with checksums ignored (no image data): we keep it empty.
            EXPECT_TRUE(r.Png->GetEmpty()) << oracle.Error;
        }
    }
}
