// Types shared by the PNG decoder and encoder: settings enums, the chunk set, the codec's
// exception, the row events, the zlib/scanline records and the progress report both stream
// directions use.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Bitmap.h"
#include "Exceptions.h"
#include "Graphic.h"

enum class TZUDPNGCompressLevel : std::uint8_t { gplNone, gplDefault, gplSpeed, gplBest };
enum class TZUDPNGFilterType : std::uint8_t { gpfJust, gpfNone, gpfSub, gpfUp, gpfAvg, gpfPaeth };
enum class TZUDPNGInterlaceType : std::uint8_t { gptNone, gptAdam7 };
enum class TZUDPNGUnitSpecifier : std::uint8_t { gpuAspect, gpuMeter, gpuInch };
static_assert(static_cast<int>(TZUDPNGFilterType::gpfPaeth) == 5);
static_assert(static_cast<int>(TZUDPNGCompressLevel::gplBest) == 3);

// Pixel-size units as the read side stores them (the unit byte of the file).
enum TZUDUnitSpecifier : std::uint8_t { ZUD_USM_ASPECT = 0, ZUD_USM_METER = 1, ZUD_USM_INCH = 2 };

// Chunks seen so far, as set members (bits 0 to 4).
enum TZUDPNGChunkFlag : std::uint8_t { pcIHDR = 0, pcIDAT = 1, pcIEND = 2, pcPLTE = 3, pcTPNG = 4 };
class TZUDPNGChunk {
  public:
    bool Contains(TZUDPNGChunkFlag flag) const { return (FBits >> flag) & 1u; }
    void Include(TZUDPNGChunkFlag flag) { FBits = static_cast<std::uint8_t>(FBits | (1u << flag)); }
    void Clear() { FBits = 0; }
    std::uint8_t Bits() const { return FBits; }

  private:
    std::uint8_t FBits = 0;
};

// The PNG codec's error: an invalid graphic with a fixed English message.
class EZUDPNG : public EInvalidGraphic {
    using EInvalidGraphic::EInvalidGraphic;
};

// Called for every raw row when a password is in force; may change the row in place.
using TZUDPNGDECodeEvent = std::function<void(TObject* sender, std::uint8_t* pbuf, int buflen,
                                              int lineno, const std::string& password)>;
// Asked for the password when a file says its rows are encoded; may replace it.
using TZUDPNGPasswordEvent = std::function<void(TObject* sender, std::string& password)>;

// The private chunk's tag, the letters "ZUD3".
inline constexpr std::uint32_t kTpNgTag = 0x5A554433;

struct TZUDZLIBInfo;
class TZUDZLIBDeflate;
// The state of an inflater other than zlib, owned by the record that decodes with it.
struct TZUDInflateState;
struct TZUDInflateStateDelete {
    void operator()(TZUDInflateState* state) const noexcept;
};
using TZUDZLIBCallback = std::function<int(TZUDZLIBInfo& info)>;

// Binds a zlib stream to its buffer and callback. Decoding: the callback refills the input
// buffer (0 = input supplied, nonzero = no more input). Encoding: it empties the output buffer
// (0 = go on, nonzero = stop).
struct TZUDZLIBInfo {
    TObject* owner = nullptr;
    z_stream stream{};
    std::uint8_t* buffer = nullptr;
    int bufferSize = 0;
    TZUDZLIBCallback callback;
    TZUDZLIBDeflate* deflater = nullptr;  // encoding: the deflater bound to this record
    // Decoding with another inflater: its state. stream still carries the input and output
    // cursors, so the callback and the readers of avail_out work the same for both.
    std::unique_ptr<TZUDInflateState, TZUDInflateStateDelete> inflater;
};

// A zlib record followed by the row state of the current pass, and the encoder's filter fields.
struct TZUDPNGInfo : TZUDZLIBInfo {
    int RowBytes = 0;
    std::uint8_t* CurRow = nullptr;
    std::uint8_t* PrevRow = nullptr;
    int PixelBits = 0;
    // Encoder only.
    std::uint8_t FilterType = 0;
    int SourceBitCount = 0;
    std::uint8_t* OutputRow = nullptr;
    std::uint8_t* CandidateRow = nullptr;
    std::uint32_t* Histogram = nullptr;
};

// Adam7 pass geometry (pass index 0 to 6).
struct TAdam7Pass {
    int XStart, XStep, YStart, YStep;
};
inline constexpr TAdam7Pass kAdam7[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                         {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
// Pixels per row and rows of pass p for a w x h image (0 when the pass is skipped).
inline int Adam7PassWidth(int p, int w) {
    const TAdam7Pass& a = kAdam7[p];
    return w > a.XStart ? (w - a.XStart + a.XStep - 1) / a.XStep : 0;
}
inline int Adam7PassHeight(int p, int h) {
    const TAdam7Pass& a = kAdam7[p];
    return h > a.YStart ? (h - a.YStart + a.YStep - 1) / a.YStep : 0;
}

// The progress report both stream directions use: calls graphic's OnProgress, when assigned,
// with psStarting for 0, psRunning for 1..99 and psEnding (reported as 100) otherwise. Always
// answers false: a report never asks the codec to stop.
bool NotifyProgress(int percent, TGraphic& graphic, const std::string& message);

// Pixel format for a bit count (1, 4, 8, 32; anything else pf24bit) and back.
TPixelFormat ZUDPixelFormat(int bits);
int ZUDBitCount(TPixelFormat format);
