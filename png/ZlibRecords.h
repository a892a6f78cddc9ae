// The records of the zlib glue: a zlib stream bound to its buffer and callback (TZUDZLIBInfo)
// and the scanline state of the current pass (TZUDPNGInfo). Both directions of the codec use
// them; the inflate side (ZlibInflate.h) and the deflate side (ZlibDeflate.h) say how.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>

#include "Types.h"

struct TZUDZLIBInfo;
using TZUDZLIBCallback = std::function<int(TZUDZLIBInfo& info)>;

// Binds a zlib stream to its buffer and callback. The record belongs to the inflater or
// deflater that owns the buffer and the stream (TZUDZLIBInflate, TZUDZLIBDeflate); the
// callback sees it. Decoding: the callback refills the input buffer (0 = input supplied,
// nonzero = no more input) or points the input at bytes already in memory. Encoding: it
// empties the output buffer (0 = go on, nonzero = stop). With an inflater other than zlib,
// stream still carries the input and output cursors, so the callback works the same for both.
struct TZUDZLIBInfo {
    TObject* owner = nullptr;
    z_stream stream{};
    std::uint8_t* buffer = nullptr;
    int bufferSize = 0;
    TZUDZLIBCallback callback;
    // Decoding only, and may be empty: puts the input back at the first byte of the compressed
    // stream, its header, so that the callback supplies all of it again.
    std::function<void()> rewind;
};

// The row state of the current pass, and the encoder's filter fields.
struct TZUDPNGInfo {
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
