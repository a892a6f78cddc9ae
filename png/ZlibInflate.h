// The inflate side of the zlib glue: TZUDZLIBInflate owns an inflate stream, its 24576-byte
// input buffer and the record (TZUDZLIBInfo) its refill callback sees (0 = input supplied,
// nonzero = no more). The callback may also point the stream's input straight at bytes that
// are already in memory.
//
// The stream is inflated raw, after ZLIBDecodeHeader has read and checked the two-byte zlib
// header itself: the trailing Adler-32 is never read (rows stop at the image's last byte), so
// nothing computes it either. An invalid header or a preset dictionary answers -1.
// ZLIBDecode never loops without progress: the end of the compressed stream before the
// output is full, a request for a preset dictionary, or a call that moves no byte answers -1.
//
// Two inflaters sit behind the glue: ISA-L's (where the build found it, and the default
// there) and zlib's. Both read the same cursors in the record's stream, answer the same
// results and leave the same bytes written on every way out; the choice is made per stream,
// when TZUDZLIBInflate sets it up. ISA-L is checked by zlib through the first 32 KiB of output,
// where a distance can reach before the first byte, and zlib decodes the rest of any stream on
// which the two disagree. Past the first window ISA-L decodes alone, and where it fails there (an
// error, an early end, or input that ends for good, where ISA-L holds back the last symbol or
// two, as it decodes a symbol only with bits beyond it at hand) zlib decodes the stream again
// from its start, through the rewind callback, and carries on in its place; so a damaged stream
// yields what zlib yields. That costs a second decode, but only of damaged data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ZlibRecords.h"

inline constexpr int kInflateBufferSize = 24576;

enum class TInflater : std::uint8_t { Zlib, Isal };
// Whether this build holds the inflater.
bool InflaterBuilt(TInflater inflater);
// The inflater the next TZUDZLIBInflate sets up, in every thread. Comparisons of the two set
// it; a request for one this build lacks is ignored.
TInflater CurrentInflater();
void SelectInflater(TInflater inflater);

struct TZUDInflateState;

// One inflate stream with its input buffer and its inflater's state, all owned: the
// constructor sets them up, the destructor ends the stream, so every way out of a load
// releases them. Not copyable or movable (zlib's state points back at the stream).
class TZUDZLIBInflate {
  public:
    // Sets up the stream with the inflater CurrentInflater() names; refill is the input
    // callback, which receives Info(), and rewind puts the input back at the stream's header
    // (see TZUDZLIBInfo).
    TZUDZLIBInflate(TObject* owner, TZUDZLIBCallback refill, std::function<void()> rewind = {});
    ~TZUDZLIBInflate();
    TZUDZLIBInflate(const TZUDZLIBInflate&) = delete;
    TZUDZLIBInflate& operator=(const TZUDZLIBInflate&) = delete;

    // False when the buffer or the stream could not be set up; nothing else works then.
    bool Ready() const { return FReady; }
    // Reads the zlib header through the input callback; 0, or -1 when it is not a deflate
    // stream we can inflate (bad check bits, another method, a window above 32 KiB, a preset
    // dictionary).
    int ZLIBDecodeHeader();
    // Fills dest; answers the last inflate result (0 or 1) or a negative error.
    int ZLIBDecode(std::span<std::uint8_t> dest);
    // The record the callback refills: the input cursors and the input buffer.
    TZUDZLIBInfo& Info() { return FInfo; }

  private:
    // The loop of ZLIBDecode over wanted bytes of output.
    int Fill(std::size_t wanted);
    // Where ISA-L failed alone: whether zlib has taken the stream over.
    bool Replayed(std::size_t wanted);

    TZUDZLIBInfo FInfo;
    std::uint64_t FProduced = 0;  // bytes given out by the calls before this one
    std::vector<std::uint8_t> FBuffer;
    std::unique_ptr<TZUDInflateState> FOther;  // an inflater other than zlib, when chosen
    bool FReady = false;
};

// Inflates one row (filter byte included) into rows.CurRow and unfilters it against
// rows.PrevRow.
int png_read_line(TZUDZLIBInflate& inflater, TZUDPNGInfo& rows);
