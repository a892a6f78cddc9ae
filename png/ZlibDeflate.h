// The deflate side of the zlib glue: a zlib stream bound to an output buffer whose contents go
// to the record's callback whenever the buffer is full and at the end of the stream.
//
// Use: TZUDZLIBDeflate deflater(owner, callback, level, size); then deflater.ZLIBEncode(...) or
// png_write_line(deflater, rows) per row, and deflater.ZLIBEncodeFlush() at the end. The
// deflater owns the output buffer, the record the callback sees and the zlib state; its
// destructor ends the stream, so deflateEnd runs on every way out. The callback answers 0 to
// go on, nonzero to stop.
//
// Input is gathered into blocks of TDeflateBlocks::kBlockBytes. A stream that never fills one
// is deflated here in one zlib stream, as zlib alone would write it; a longer one goes to
// TDeflateBlocks, which deflates its blocks on several cores. Either way the output reaches the
// callback on the caller's thread in buffers of exactly bufferSize bytes, the last one shorter.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ZlibRecords.h"

class TDeflateBlocks;

class TZUDZLIBDeflate {
  public:
    // Sets up a zlib stream (method 8, window 15, memory level 8, default strategy) writing to
    // its own buffer of bufferSize bytes (out of 1..262143: 24576), which goes to emit through
    // Info(). level: 0..9 or -1 for zlib's default.
    TZUDZLIBDeflate(TObject* owner, TZUDZLIBCallback emit, int level, int bufferSize);
    ~TZUDZLIBDeflate();
    TZUDZLIBDeflate(const TZUDZLIBDeflate&) = delete;
    TZUDZLIBDeflate& operator=(const TZUDZLIBDeflate&) = delete;

    // False when the buffer or the stream could not be made; every call then fails.
    bool Ready() const { return FReady; }
    // Deflates data: a negative zlib code on failure, the callback's nonzero answer when it
    // asks to stop, otherwise >= 0.
    int ZLIBEncode(std::span<const std::uint8_t> data);
    // Finishes the zlib stream, hands the rest of the output to the callback and resets the
    // stream for another image. 0, -1 on a zlib failure, or the callback's nonzero answer.
    int ZLIBEncodeFlush();
    // The record the callback empties: the output cursors and the output buffer.
    TZUDZLIBInfo& Info() { return FInfo; }

  private:
    int Emit(std::span<const std::uint8_t> bytes);
    int DeflateHere(std::span<const std::uint8_t> data);
    void ResetOutput();
    int TakeOutput();

    TZUDZLIBInfo FInfo;
    std::vector<std::uint8_t> FBuffer;
    bool FReady = false;
    int FLevel = -1;
    std::vector<std::uint8_t> FPending;
    std::unique_ptr<TDeflateBlocks> FBlocks;
};

// Filters rows.CurRow (FilterLine) and deflates the filtered row; negative on failure.
int png_write_line(TZUDZLIBDeflate& deflater, TZUDPNGInfo& rows);
