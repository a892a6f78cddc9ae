// Row converters and placers of the PNG decoder.
//
// A converter turns one unfiltered PNG row (src, width pixels) into the target bitmap's layout:
// 1-, 4- and 8-bit indices or samples, or 24-bit blue, green, red. It answers the converted
// row: src itself when the layout already matches, else out. Converters of images with alpha
// also write 255 - alpha per pixel into alpha. 16-bit samples give their high byte.
// A placer puts one converted pass row into a target row, leaving pixels of other passes alone.
#pragma once

#include <cstdint>
#include <span>

#include "Adam7.h"
#include "Bitmap.h"

using TZUDConvertProc = const std::uint8_t* (*)(const std::uint8_t* src, int width,
                                                std::uint8_t* out, std::uint8_t* alpha);
using TZUDPlaceProc = void (*)(std::span<std::uint8_t> target, const std::uint8_t* src,
                               const TZUDPassPlace& place);

const std::uint8_t* ConvertNone(const std::uint8_t* src, int width, std::uint8_t* out,
                                std::uint8_t* alpha);
const std::uint8_t* Change2to4(const std::uint8_t* src, int width, std::uint8_t* out,
                               std::uint8_t* alpha);
const std::uint8_t* ChangeGray16(const std::uint8_t* src, int width, std::uint8_t* out,
                                 std::uint8_t* alpha);
const std::uint8_t* ChangeGray8A(const std::uint8_t* src, int width, std::uint8_t* out,
                                 std::uint8_t* alpha);
const std::uint8_t* ChangeGray16A(const std::uint8_t* src, int width, std::uint8_t* out,
                                  std::uint8_t* alpha);
const std::uint8_t* RGBtoBGR24(const std::uint8_t* src, int width, std::uint8_t* out,
                               std::uint8_t* alpha);
const std::uint8_t* RGBtoBGR48(const std::uint8_t* src, int width, std::uint8_t* out,
                               std::uint8_t* alpha);
const std::uint8_t* RGBAtoBGRA32(const std::uint8_t* src, int width, std::uint8_t* out,
                                 std::uint8_t* alpha);
const std::uint8_t* RGBAtoBGRA64(const std::uint8_t* src, int width, std::uint8_t* out,
                                 std::uint8_t* alpha);

// Plain rows: the whole bitmap row, or PassWidth alpha bytes.
void SetPixels_Normal(std::span<std::uint8_t> target, const std::uint8_t* src,
                      const TZUDPassPlace& place);
void SetPixels_Normal_A(std::span<std::uint8_t> target, const std::uint8_t* src,
                        const TZUDPassPlace& place);
// Adam7 rows by target depth, and the alpha row of any depth.
void SetPixels_Inter1(std::span<std::uint8_t> target, const std::uint8_t* src,
                      const TZUDPassPlace& place);
void SetPixels_Inter4(std::span<std::uint8_t> target, const std::uint8_t* src,
                      const TZUDPassPlace& place);
void SetPixels_Inter8(std::span<std::uint8_t> target, const std::uint8_t* src,
                      const TZUDPassPlace& place);
void SetPixels_Inter24(std::span<std::uint8_t> target, const std::uint8_t* src,
                       const TZUDPassPlace& place);
void SetPixels_InterA(std::span<std::uint8_t> target, const std::uint8_t* src,
                      const TZUDPassPlace& place);

// Writes 255 - alphaTable[index] for every pixel of a 1-, 4- or 8-bit target into the 8-bit
// alpha bitmap of the same size.
void ConvertPaletteAlpha(const TBitmap& target, TBitmap& alpha, int bitCount,
                         std::span<const std::uint8_t, 256> alphaTable);
