// The inflate side of the zlib glue: a TZUDZLIBInfo record binds an inflate stream to a
// 24576-byte input buffer and a refill callback (0 = input supplied, nonzero = no more). The
// callback may also point the stream's input straight at bytes that are already in memory.
//
// The stream is inflated raw, after ZLIBDecodeHeader has read and checked the two-byte zlib
// header itself: the trailing Adler-32 is never read (rows stop at the image's last byte), so
// nothing computes it either. An invalid header or a preset dictionary answers -1.
// ZLIBDecode never loops without progress: the end of the compressed stream before the
// output is full, a request for a preset dictionary, or a call that moves no byte answers -1.
// TZUDInflateScope finishes the stream on every way out, so a failed load leaks nothing.
//
// Two inflaters sit behind the glue: ISA-L's (where the build found it, and the default
// there) and zlib's. Both read the same cursors in the record's stream, answer the same
// results and leave the same bytes written on every way out; the choice is made per stream,
// when ZLIBDecodeInit sets it up. ISA-L is checked by zlib through the first 32 KiB of output,
// where a distance can reach before the first byte, and zlib decodes the rest of any stream on
// which the two disagree. What remains different: where input ends for good inside the data,
// ISA-L holds back the last symbol or two (it decodes a symbol only with bits beyond it at
// hand), so past the first window a stream cut short can keep slightly fewer rows than zlib.
#pragma once

#include <cstdint>
#include <span>

#include "ZlibRecords.h"

inline constexpr int kInflateBufferSize = 24576;

enum class TInflater : std::uint8_t { Zlib, Isal };
// Whether this build holds the inflater.
bool InflaterBuilt(TInflater inflater);
// The inflater the next ZLIBDecodeInit sets up, in every thread. Comparisons of the two set
// it; a request for one this build lacks is ignored.
TInflater CurrentInflater();
void SelectInflater(TInflater inflater);

// Sets up the stream and its input buffer (finishing an earlier one first); 0 or -1.
int ZLIBDecodeInit(TZUDZLIBInfo& info);
// Reads the zlib header through the input callback; 0, or -1 when it is not a deflate stream
// we can inflate (bad check bits, another method, a window above 32 KiB, a preset dictionary).
int ZLIBDecodeHeader(TZUDZLIBInfo& info);
// Fills dest; answers the last inflate result (0 or 1) or a negative error.
int ZLIBDecode(TZUDZLIBInfo& info, std::span<std::uint8_t> dest);
void ZLIBDecodeFlush(TZUDZLIBInfo& info);
// Releases the buffer and ends the stream; harmless when repeated.
int ZLIBDecodeFinish(TZUDZLIBInfo& info);
// Inflates one row (filter byte included) into CurRow and unfilters it against PrevRow.
int png_read_line(TZUDPNGInfo& info);

class TZUDInflateScope {
  public:
    explicit TZUDInflateScope(TZUDZLIBInfo& info) : FInfo(info) {}
    ~TZUDInflateScope() { ZLIBDecodeFinish(FInfo); }
    TZUDInflateScope(const TZUDInflateScope&) = delete;
    TZUDInflateScope& operator=(const TZUDInflateScope&) = delete;

  private:
    TZUDZLIBInfo& FInfo;
};
