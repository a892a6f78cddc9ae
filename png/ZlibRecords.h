// The records that bind a zlib stream to its buffer and callback (TZUDZLIBInfo), and the
// scanline state of the current pass to it (TZUDPNGInfo). Both directions of the codec use
// them; the inflate side (ZlibInflate.h) and the deflate side (ZlibDeflate.h) say how.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "Types.h"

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
