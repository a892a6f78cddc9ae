#include "ZlibInflate.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Unfilter.h"

#if VITRANE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#if VITRANE_HAVE_ISAL
namespace {
// While the output is shorter than the deflate window, a distance can reach before its first
// byte. zlib refuses such a distance at once; ISA-L's fast loop may copy whatever memory lies
// before its output and report an error later, or not at all. So ISA-L writes that stretch into
// a scratch window with a zeroed guard in front, zlib decodes the same input alongside into
// the caller's buffer, and zlib's bytes stand. Past the first window every distance is
// covered by real output and ISA-L runs alone. Where the two ever disagree (a bad distance,
// an error, an early end) zlib decodes the rest of the stream, so results match zlib's exactly.
constexpr std::size_t kWindowBytes = 32768;
constexpr uInt kShadowFeed = 65536;  // input per checked step, which bounds the pending copy
}  // namespace
#endif

struct TZUDInflateState {
#if VITRANE_HAVE_ISAL
    inflate_state Isal{};
    bool Checking = true;  // zlib checks ISA-L through the first window
    bool ZlibOnly = false;
    bool ZlibLive = false;
    z_stream Zlib{};
    std::uint64_t ZlibOut = 0;
    // Input ISA-L has taken and zlib not yet.
    std::vector<std::uint8_t> Pending;
    std::size_t PendingPos = 0;
    std::vector<std::uint8_t> Scratch;  // guard, then the window ISA-L writes while checked
    std::vector<std::uint8_t> Lead;     // bytes zlib has given that ISA-L has not yet

    ~TZUDInflateState() {
        if (ZlibLive) inflateEnd(&Zlib);
    }
#endif
};

namespace {
constexpr TInflater kBuiltDefault = VITRANE_HAVE_ISAL ? TInflater::Isal : TInflater::Zlib;
std::atomic<TInflater> gInflater{kBuiltDefault};

// What one inflate call did: a result in zlib's terms (Z_OK, Z_STREAM_END, Z_NEED_DICT,
// Z_BUF_ERROR for no progress, or an error) and whether any input or output moved, input an
// inflater holds back for later included.
struct TStep {
    int Result;
    bool Progress;
};

#if VITRANE_HAVE_ISAL
TStep ZlibOnCursors(z_stream& zs, z_stream& cursors) {
    zs.next_in = cursors.next_in;
    zs.avail_in = cursors.avail_in;
    zs.next_out = cursors.next_out;
    zs.avail_out = cursors.avail_out;
    const int r = inflate(&zs, Z_NO_FLUSH);
    const bool moved = zs.avail_in != cursors.avail_in || zs.avail_out != cursors.avail_out;
    cursors.next_in = zs.next_in;
    cursors.avail_in = zs.avail_in;
    cursors.next_out = zs.next_out;
    cursors.avail_out = zs.avail_out;
    return {r, moved};
}

// zlib over the pending input only, writing at most outLimit bytes at the cursor.
TStep ZlibOnPending(TZUDInflateState& st, z_stream& cursors, uInt outLimit) {
    z_stream& zs = st.Zlib;
    zs.next_in = st.Pending.data() + st.PendingPos;
    zs.avail_in = static_cast<uInt>(st.Pending.size() - st.PendingPos);
    zs.next_out = cursors.next_out;
    zs.avail_out = outLimit;
    const uInt inBefore = zs.avail_in;
    const int r = inflate(&zs, Z_NO_FLUSH);
    const uInt written = outLimit - zs.avail_out;
    st.PendingPos += inBefore - zs.avail_in;
    if (st.PendingPos == st.Pending.size()) {
        st.Pending.clear();
        st.PendingPos = 0;
    }
    cursors.next_out += written;
    cursors.avail_out -= written;
    return {r, inBefore != zs.avail_in || written > 0};
}

TStep ZlibTakesOver(TZUDInflateState& st, z_stream& cursors) {
    st.ZlibOnly = true;
    if (st.PendingPos < st.Pending.size()) return ZlibOnPending(st, cursors, cursors.avail_out);
    return ZlibOnCursors(st.Zlib, cursors);
}

// At the end of a stream ISA-L hands back the whole bytes it had read ahead, which may lie in
// an earlier input buffer; the cursors never move back, so those bytes count as consumed.
TStep IsalStep(TZUDInflateState& st, z_stream& z) {
    if (st.ZlibOnly) return ZlibTakesOver(st, z);
    inflate_state& s = st.Isal;
    if (!st.Checking) {
        s.next_in = z.next_in;
        s.avail_in = z.avail_in;
        s.next_out = z.next_out;
        s.avail_out = z.avail_out;
        const int r = isal_inflate(&s);
        const uInt used = z.avail_in - std::min(s.avail_in, z.avail_in);
        const bool moved = used > 0 || s.avail_out != z.avail_out;
        z.next_in += used;
        z.avail_in -= used;
        z.next_out = s.next_out;
        z.avail_out = s.avail_out;
        if (r < 0) return {Z_DATA_ERROR, moved};
        if (r == ISAL_NEED_DICT) return {Z_NEED_DICT, moved};
        return {s.block_state == ISAL_BLOCK_FINISH ? Z_STREAM_END : Z_OK, moved};
    }
    // zlib may be ahead by the bytes in Lead, so ISA-L may write that much more.
    const uInt feed = std::min(z.avail_in, kShadowFeed);
    const uInt room =
        static_cast<uInt>(std::min<std::size_t>(z.avail_out + st.Lead.size(), kWindowBytes));
    std::uint8_t* const scratch = st.Scratch.data() + kWindowBytes;
    s.next_in = z.next_in;
    s.avail_in = feed;
    s.next_out = scratch;
    s.avail_out = room;
    const int r = isal_inflate(&s);
    const uInt used = feed - std::min(s.avail_in, feed);
    const uInt made = room - s.avail_out;
    st.Pending.insert(st.Pending.end(), z.next_in, z.next_in + used);
    z.next_in += used;
    z.avail_in -= used;
    if (r < 0 || r == ISAL_NEED_DICT || s.block_state == ISAL_BLOCK_FINISH) {
        const TStep step = ZlibTakesOver(st, z);
        return {step.Result, step.Progress || used > 0};
    }
    if (used == 0 && made == 0) {
        // ISA-L decodes a symbol only with some bits beyond it at hand, so at the end of its
        // input it holds back what zlib would give. zlib goes ahead by those bytes (kept in
        // Lead until ISA-L has matched them), and so finds an end or an error there before
        // the callback is asked for more input.
        std::uint8_t* const before = z.next_out;
        const TStep step = ZlibOnPending(st, z, z.avail_out);
        if (step.Result != Z_OK && step.Result != Z_BUF_ERROR) {
            st.ZlibOnly = true;
            return step;
        }
        st.Lead.insert(st.Lead.end(), before, z.next_out);
        st.ZlibOut += static_cast<std::size_t>(z.next_out - before);
        if (st.Lead.size() >= kWindowBytes) st.ZlibOnly = true;
        return {Z_OK, step.Progress};
    }
    const std::size_t fromLead = std::min<std::size_t>(made, st.Lead.size());
    if (fromLead > 0 && std::memcmp(scratch, st.Lead.data(), fromLead) != 0) {
        st.ZlibOnly = true;  // zlib's bytes are out already; zlib goes on from here
        return {Z_OK, true};
    }
    st.Lead.erase(st.Lead.begin(), st.Lead.begin() + static_cast<std::ptrdiff_t>(fromLead));
    const auto rest = static_cast<uInt>(made - fromLead);
    if (rest > 0) {
        std::uint8_t* const out = z.next_out;
        const TStep step = ZlibOnPending(st, z, rest);
        const auto wrote = static_cast<std::size_t>(z.next_out - out);
        st.ZlibOut += wrote;
        if (step.Result != Z_OK && step.Result != Z_BUF_ERROR) {
            st.ZlibOnly = true;  // zlib ended or failed where ISA-L went on: zlib's answer stands
            return {step.Result, true};
        }
        if (wrote != rest || std::memcmp(out, scratch + fromLead, wrote) != 0) st.ZlibOnly = true;
    }
    // Past the first window, and level with zlib: ISA-L goes on alone.
    if (!st.ZlibOnly && st.ZlibOut >= kWindowBytes && st.Lead.empty()) st.Checking = false;
    return {Z_OK, true};
}
#endif

// One inflate call over the stream's cursors, by the other inflater when there is one.
TStep InflateStep(z_stream& z, [[maybe_unused]] TZUDInflateState* other) {
#if VITRANE_HAVE_ISAL
    if (other) return IsalStep(*other, z);
#endif
    const uInt inBefore = z.avail_in, outBefore = z.avail_out;
    const int r = inflate(&z, Z_NO_FLUSH);
    return {r, z.avail_in != inBefore || z.avail_out != outBefore};
}

#if VITRANE_HAVE_ISAL
// Sets up ISA-L with its zlib check; false when out of memory or refused.
bool StartIsal(TZUDInflateState& st) {
    isal_inflate_init(&st.Isal);
    st.Isal.crc_flag = ISAL_DEFLATE;  // raw: the header is ours, the checksum unread
    st.Isal.hist_bits = 0;            // the full 32 KiB window, as zlib's raw inflate
    st.Checking = true;
    st.ZlibOnly = false;
    st.ZlibOut = 0;
    st.Pending.clear();
    st.PendingPos = 0;
    st.Lead.clear();
    try {
        st.Scratch.resize(2 * kWindowBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::fill(st.Scratch.begin(), st.Scratch.end(), std::uint8_t{0});
    st.Zlib = z_stream{};
    st.ZlibLive = inflateInit2(&st.Zlib, -MAX_WBITS) == Z_OK;
    return st.ZlibLive;
}
// True while ISA-L decodes alone, past the first window, with no zlib beside it.
bool IsalAlone(const TZUDInflateState* st) {
    return st && !st->Checking && !st->ZlibOnly;
}

// ISA-L has failed alone, past the first window: at an error, an early end, or input that ended
// for good, where it may hold back the last symbols that zlib would still give. zlib decodes the
// stream again from its start, passes over the produced bytes already given out, and carries on
// in ISA-L's place, so what the stream yields from here on, and how it ends, are zlib's. False
// (nothing changed for the caller) without a way back to the start, or where zlib ends before
// those bytes; the callback has then been asked again for input it had already given.
bool ReplayThroughZlib(TZUDInflateState& st, TZUDZLIBInfo& info, std::uint64_t produced) {
    if (!info.rewind || !info.callback) return false;
    z_stream& z = info.stream;
    std::uint8_t* const out = z.next_out;
    const uInt outRoom = z.avail_out;
    info.rewind();
    z.next_in = info.buffer;
    z.avail_in = 0;
    const auto refill = [&] { return info.callback(info) == 0 && z.avail_in > 0; };
    for (int header = 0; header < 2; ++header) {
        if (z.avail_in == 0 && !refill()) return false;
        ++z.next_in;
        --z.avail_in;
    }
    if (inflateReset(&st.Zlib) != Z_OK) return false;
    st.Pending.clear();
    st.PendingPos = 0;
    st.Lead.clear();
    for (std::uint64_t skipped = 0; skipped < produced;) {
        if (z.avail_in == 0 && !refill()) return false;
        z.next_out = st.Scratch.data();
        z.avail_out =
            static_cast<uInt>(std::min<std::uint64_t>(st.Scratch.size(), produced - skipped));
        const uInt before = z.avail_out;
        const TStep step = ZlibOnCursors(st.Zlib, z);
        skipped += before - z.avail_out;
        if (step.Result != Z_OK && step.Result != Z_BUF_ERROR && skipped < produced) return false;
        if (!step.Progress) return false;
    }
    z.next_out = out;
    z.avail_out = outRoom;
    st.ZlibOnly = true;
    return true;
}
#endif
}  // namespace

bool InflaterBuilt(TInflater inflater) {
    return inflater == TInflater::Zlib || VITRANE_HAVE_ISAL;
}

TInflater CurrentInflater() {
    return gInflater.load(std::memory_order_relaxed);
}

void SelectInflater(TInflater inflater) {
    if (InflaterBuilt(inflater)) gInflater.store(inflater, std::memory_order_relaxed);
}

TZUDZLIBInflate::TZUDZLIBInflate(TObject* owner, TZUDZLIBCallback refill,
                                 std::function<void()> rewind) {
    FInfo.owner = owner;
    FInfo.callback = std::move(refill);
    FInfo.rewind = std::move(rewind);
    try {
        FBuffer.resize(kInflateBufferSize);
#if VITRANE_HAVE_ISAL
        if (CurrentInflater() == TInflater::Isal) {
            FOther = std::make_unique<TZUDInflateState>();
            if (!StartIsal(*FOther)) return;
        }
#endif
    } catch (const std::bad_alloc&) {
        return;
    }
    FInfo.stream.next_in = FBuffer.data();
    FInfo.stream.avail_in = 0;
    if (!FOther && inflateInit2(&FInfo.stream, -MAX_WBITS) != Z_OK) return;
    FInfo.buffer = FBuffer.data();
    FInfo.bufferSize = kInflateBufferSize;
    FReady = true;
}

TZUDZLIBInflate::~TZUDZLIBInflate() {
    // The other inflater keeps its own streams; FInfo.stream only carries its cursors.
    if (FReady && !FOther) inflateEnd(&FInfo.stream);
}

int TZUDZLIBInflate::ZLIBDecodeHeader() {
    if (!FReady) return -1;
    TZUDZLIBInfo& info = FInfo;
    std::uint8_t header[2];
    for (std::uint8_t& b : header) {
        if (info.stream.avail_in == 0) {
            const int r = info.callback ? info.callback(info) : -1;
            if (r != 0 || info.stream.avail_in == 0) return -1;
        }
        b = *info.stream.next_in++;
        --info.stream.avail_in;
    }
    const unsigned cmf = header[0], flg = header[1];
    if ((cmf & 15u) != Z_DEFLATED || (cmf >> 4) > 7u || ((cmf << 8) | flg) % 31u != 0) return -1;
    if (flg & 0x20u) return -1;  // preset dictionary
    return 0;
}

int TZUDZLIBInflate::ZLIBDecode(std::span<std::uint8_t> dest) {
    if (dest.empty()) return 0;
    if (!FReady) return Z_STREAM_ERROR;
    z_stream& z = FInfo.stream;
    z.next_out = dest.data();
    z.avail_out = static_cast<uInt>(dest.size());
    const int result = Fill(dest.size());
    FProduced += dest.size() - z.avail_out;
    return result;
}

bool TZUDZLIBInflate::Replayed([[maybe_unused]] std::size_t wanted) {
#if VITRANE_HAVE_ISAL
    if (IsalAlone(FOther.get()))
        return ReplayThroughZlib(*FOther, FInfo, FProduced + (wanted - FInfo.stream.avail_out));
#endif
    return false;
}

int TZUDZLIBInflate::Fill(std::size_t wanted) {
    TZUDZLIBInfo& info = FInfo;
    z_stream& z = info.stream;
    int result = Z_OK;
    // Every failure goes through here: where ISA-L failed alone, zlib takes over the stream
    // (see ReplayThroughZlib) and the loop goes on with it.
    const auto fails = [&](int code, int& answer) {
        if (Replayed(wanted)) return false;
        answer = code;
        return true;
    };
    int answer = 0;
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            // Input already taken in may still hold output: the tail of a match cut by the
            // end of the last call, or symbols an inflater read ahead for. It is drained
            // before the callback is asked for more, so the callback runs at the same points
            // whichever inflater decodes, and a file that ends there keeps those rows.
            const TStep drained = InflateStep(z, FOther.get());
            if (drained.Result < 0 && drained.Result != Z_BUF_ERROR) {
                if (fails(drained.Result, answer)) return answer;
                continue;
            }
            if (drained.Result == Z_NEED_DICT ||
                (drained.Result == Z_STREAM_END && z.avail_out > 0)) {
                if (fails(-1, answer)) return answer;
                continue;
            }
            if (drained.Progress) continue;
            const int r = info.callback ? info.callback(info) : -1;
            if (r != 0) {
                if (fails(r < 0 ? r : -1, answer)) return answer;
                continue;
            }
            if (z.avail_in == 0) {
                if (fails(-1, answer)) return answer;
                continue;
            }
        }
        const TStep step = InflateStep(z, FOther.get());
        result = step.Result;
        // An error; the stream ended (or wants a dictionary we do not have) while the row is
        // short; or a call that moved nothing.
        if (result < 0 || result == Z_NEED_DICT || (result == Z_STREAM_END && z.avail_out > 0) ||
            !step.Progress) {
            if (fails(result < 0 ? result : -1, answer)) return answer;
            continue;
        }
    }
    return result;
}

int png_read_line(TZUDZLIBInflate& inflater, TZUDPNGInfo& rows) {
    const auto rowBytes = static_cast<std::size_t>(rows.RowBytes);
    const int r = inflater.ZLIBDecode({rows.CurRow, rowBytes});
    if (r < 0) return r;
    const int bpp = rows.PixelBits >= 8 ? rows.PixelBits / 8 : 1;
    return UnfilterRow({rows.CurRow, rowBytes}, {rows.PrevRow, rowBytes}, bpp);
}
