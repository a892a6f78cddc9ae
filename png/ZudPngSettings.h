// The PNG settings a caller chooses for a save and a load reports back: compression level,
// scanline filter, interlace and the unit of the physical pixel size. The ordinals are the
// ones the picture class has always exposed, so they are pinned.
#pragma once

#include <cstdint>

enum class TZUDPNGCompressLevel : std::uint8_t { gplNone, gplDefault, gplSpeed, gplBest };
enum class TZUDPNGFilterType : std::uint8_t { gpfJust, gpfNone, gpfSub, gpfUp, gpfAvg, gpfPaeth };
enum class TZUDPNGInterlaceType : std::uint8_t { gptNone, gptAdam7 };
enum class TZUDPNGUnitSpecifier : std::uint8_t { gpuAspect, gpuMeter, gpuInch };
static_assert(static_cast<int>(TZUDPNGFilterType::gpfPaeth) == 5);
static_assert(static_cast<int>(TZUDPNGCompressLevel::gplBest) == 3);

// Pixel-size units as the read side stores them (the unit byte of the file).
enum TZUDUnitSpecifier : std::uint8_t { ZUD_USM_ASPECT = 0, ZUD_USM_METER = 1, ZUD_USM_INCH = 2 };
