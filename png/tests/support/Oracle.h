// Brings a decoded picture to one layout for comparison: RGBA, 8 bits a sample, rows top first.
// libpng decodes the file (16-bit samples to their high byte, palettes and low gray depths
// expanded, gray to RGB); our TZUDPNG result is read back through its bitmap's palette and the
// alpha bitmap (255 - value). Alpha is 255 where a picture has none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZudPng.h"

struct TRgbaImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;  // 4 bytes a pixel
    std::string Error;                 // non-empty when the oracle refused the file
};

// ignoreCrc: accept wrong checksums as a lenient reader would.
TRgbaImage LibpngDecode(const std::vector<std::uint8_t>& file, bool ignoreCrc = false);
TRgbaImage FromZudpng(const TZUDPNG& png, const TBitmap* alpha);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// The ancillary values as libpng reads them, mapped to the form TZUDPNG reports.
struct TOracleMeta {
    std::string Error;
    int ColorType = 0;
    int Depth = 0;
    bool Interlaced = false;
    double Gamma = 0;  // 0: none
    bool HasPhys = false;
    std::uint32_t ResX = 0, ResY = 0;
    int Unit = 0;
    bool HasSbit = false;
    std::uint8_t Sbit[4] = {0, 0, 0, 0};  // red/gray, green, blue, alpha
    std::string Comment;                  // tEXt chunks joined as TZUDPNG joins them
    bool HasBkgd = false;
    int BkgdIndex = 0, BkgdR = 0, BkgdG = 0, BkgdB = 0, BkgdGray = 0;
    bool HasTrns = false;
    std::vector<std::uint8_t> TrnsAlpha;  // palette entries
    int TrnsR = 0, TrnsG = 0, TrnsB = 0, TrnsGray = 0;
    std::vector<std::uint32_t> Palette;  // 0xRRGGBB
};
TOracleMeta LibpngMeta(const std::vector<std::uint8_t>& file);

// Writes a PNG with libpng from packed rows in the file's own sample layout (16-bit samples
// big-endian). Palette images get a palette of 2^depth entries. filters: PNG_FILTER_* bits.
std::vector<std::uint8_t> LibpngEncode(int w, int h, int depth, int colorType, bool interlace,
                                       int filters, const std::vector<std::uint8_t>& rows);
