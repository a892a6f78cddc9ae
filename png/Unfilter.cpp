#include "Unfilter.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Paeth.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VITRANE_SSE2 1
#endif

namespace {
using std::size_t;

template <int Bpp>
void UnSub(std::uint8_t* d, size_t len) {
    for (size_t i = Bpp; i < len; ++i) d[i] = static_cast<std::uint8_t>(d[i] + d[i - Bpp]);
}

void UnUp(std::uint8_t* d, const std::uint8_t* p, size_t len) {
    for (size_t i = 0; i < len; ++i) d[i] = static_cast<std::uint8_t>(d[i] + p[i]);
}

template <int Bpp>
void UnAvg(std::uint8_t* d, const std::uint8_t* p, size_t len) {
    const size_t head = len < size_t{Bpp} ? len : size_t{Bpp};
    for (size_t i = 0; i < head; ++i) d[i] = static_cast<std::uint8_t>(d[i] + (p[i] >> 1));
    for (size_t i = Bpp; i < len; ++i)
        d[i] = static_cast<std::uint8_t>(d[i] + ((p[i] + d[i - Bpp]) >> 1));
}

template <int Bpp>
void UnPaeth(std::uint8_t* d, const std::uint8_t* p, size_t len) {
    // Left of the row a and c are 0, so the predictor is b.
    const size_t head = len < size_t{Bpp} ? len : size_t{Bpp};
    for (size_t i = 0; i < head; ++i) d[i] = static_cast<std::uint8_t>(d[i] + p[i]);
    if (len <= size_t{Bpp}) return;
    // Keep the left pixel (a) and upper-left pixel (c) in registers from one pixel to the next.
    constexpr size_t B = Bpp;
    int a[B], c[B];
    for (size_t k = 0; k < B; ++k) {
        a[k] = d[k];
        c[k] = p[k];
    }
    size_t i = B;
    for (; i + B <= len; i += B) {
        for (size_t k = 0; k < B; ++k) {
            const int b = p[i + k];
            const int v = (d[i + k] + Paeth(a[k], b, c[k])) & 0xFF;
            d[i + k] = static_cast<std::uint8_t>(v);
            a[k] = v;
            c[k] = b;
        }
    }
    for (; i < len; ++i)
        d[i] = static_cast<std::uint8_t>(d[i] + Paeth(d[i - Bpp], p[i], p[i - Bpp]));
}

#ifdef VITRANE_SSE2
// Runs that repeat the left pixel. Where a filtered byte is 0 and its predictor is the byte one
// pixel to the left, the row repeats that pixel: always so for Sub, and for Paeth where the row
// above repeats too (upper equal to upper-left makes the left byte the predictor, ties
// included). Flat backgrounds are made of such runs, and a block of them is written at once
// instead of going through the serial loop pixel by pixel. A block is the most whole pixels
// that fit in 16 bytes.
template <int Bpp>
constexpr size_t kRunBytes = (16 / Bpp) * Bpp;

// Whether the block at i (Bpp <= i, i + 16 <= len) repeats the left pixel; if so it is written.
// run holds that pixel repeated over 16 bytes when haveRun is set, and is built here otherwise.
template <int Bpp, bool AboveToo>
bool RepeatRun(std::uint8_t* d, const std::uint8_t* p, size_t i, __m128i& run, bool& haveRun) {
    constexpr size_t N = kRunBytes<Bpp>;
    constexpr int kAll = static_cast<int>((1u << N) - 1);
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    int same = _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128()));
    if ((same & kAll) != kAll) return false;
    if constexpr (AboveToo) {
        const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i upLeft = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - Bpp));
        same &= _mm_movemask_epi8(_mm_cmpeq_epi8(up, upLeft));
        if ((same & kAll) != kAll) return false;
    }
    if (!haveRun) {
        alignas(16) std::uint8_t bytes[16];
        for (size_t k = 0; k < 16; ++k) bytes[k] = d[i - Bpp + k % Bpp];
        run = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
        haveRun = true;
    }
    if constexpr (N == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), run);
    } else {
        // The bytes past the block are the next pixel's filtered bytes: they go back unchanged.
        const __m128i inBlock =
            _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                           _mm_set1_epi8(static_cast<char>(N)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_or_si128(_mm_and_si128(inBlock, run), _mm_andnot_si128(inBlock, x)));
    }
    return true;
}
#endif

#ifdef VITRANE_SSE2
// One pixel in 16-bit lanes: Load bytes (4 or 8) are read, so callers stop Load bytes before
// the row's end; the store writes only the pixel's B bytes back.
template <int Load>
__m128i LoadPixel(const std::uint8_t* q) {
    if constexpr (Load == 4) {
        std::int32_t v;
        std::memcpy(&v, q, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
    } else {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)),
                                 _mm_setzero_si128());
    }
}

template <int Load, size_t B>
void StorePixel(std::uint8_t* d, __m128i lanes) {
    const __m128i packed = _mm_packus_epi16(lanes, lanes);
    if constexpr (Load == 4) {
        const std::int32_t v = _mm_cvtsi128_si32(packed);
        std::memcpy(d, &v, B);
    } else {
        std::uint8_t out[8];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        std::memcpy(d, out, B);
    }
}
#endif

#ifdef VITRANE_SSE2
// Paeth for 3, 4, 6 and 8 bytes a pixel, one pixel at a time in 16-bit lanes: the left pixel
// feeds the next one, so the gain is in doing every channel's selects at once. Each pixel is
// loaded as Load bytes (4 or 8), so the loop stops where that would pass the row's end and the
// scalar loop finishes it.
template <int Bpp, int Load>
size_t UnPaethSse2(std::uint8_t* d, const std::uint8_t* p, size_t len) {
    constexpr size_t B = Bpp;
    if (len < B + Load) return 0;
    auto load = [](const std::uint8_t* q) { return LoadPixel<Load>(q); };
    for (size_t i = 0; i < B; ++i) d[i] = static_cast<std::uint8_t>(d[i] + p[i]);
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i a = load(d);
    __m128i c = load(p);
    size_t i = B;
    __m128i run = _mm_setzero_si128();
    bool haveRun = false;
    while (i + Load <= len) {
        if (i + 16 <= len && RepeatRun<Bpp, true>(d, p, i, run, haveRun)) {
            i += kRunBytes<Bpp>;
            a = load(d + i - B);
            c = load(p + i - B);
            continue;
        }
        haveRun = false;
        // A block that is no run goes pixel by pixel, and the next check waits for its end.
        const size_t blockEnd = i + kRunBytes<Bpp>;
        for (; i < blockEnd && i + Load <= len; i += B) {
            const __m128i b = load(p + i);
            const __m128i x = load(d + i);
            const __m128i paS = _mm_sub_epi16(b, c);
            const __m128i pbS = _mm_sub_epi16(a, c);
            const __m128i pcS = _mm_add_epi16(paS, pbS);
            const __m128i pa = _mm_max_epi16(paS, _mm_sub_epi16(_mm_setzero_si128(), paS));
            const __m128i pb = _mm_max_epi16(pbS, _mm_sub_epi16(_mm_setzero_si128(), pbS));
            const __m128i pc = _mm_max_epi16(pcS, _mm_sub_epi16(_mm_setzero_si128(), pcS));
            const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            const __m128i useA = _mm_cmpeq_epi16(pa, smallest);
            const __m128i useB = _mm_cmpeq_epi16(pb, smallest);
            const __m128i bOrC = _mm_or_si128(_mm_and_si128(useB, b), _mm_andnot_si128(useB, c));
            const __m128i pred = _mm_or_si128(_mm_and_si128(useA, a), _mm_andnot_si128(useA, bOrC));
            a = _mm_and_si128(_mm_add_epi16(x, pred), low);
            StorePixel<Load, B>(d + i, a);
            c = b;
        }
    }
    return i;
}
#endif

#ifdef VITRANE_SSE2
// Average and Sub for 3 to 8 bytes a pixel, one pixel at a time in 16-bit lanes, under the same
// load rule as the Paeth loop; each answers how far it got, the scalar loop does the rest.
template <int Bpp, int Load, bool Average>
size_t UnLeftSse2(std::uint8_t* d, const std::uint8_t* p, size_t len) {
    constexpr size_t B = Bpp;
    if (len < B + Load) return 0;
    auto load = [](const std::uint8_t* q) { return LoadPixel<Load>(q); };
    if constexpr (Average)
        for (size_t i = 0; i < B; ++i) d[i] = static_cast<std::uint8_t>(d[i] + (p[i] >> 1));
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i a = load(d);
    size_t i = B;
    __m128i run = _mm_setzero_si128();
    bool haveRun = false;
    while (i + Load <= len) {
        if (!Average && i + 16 <= len && RepeatRun<Bpp, false>(d, p, i, run, haveRun)) {
            i += kRunBytes<Bpp>;
            a = load(d + i - B);
            continue;
        }
        haveRun = false;
        const size_t blockEnd = i + kRunBytes<Bpp>;
        for (; i < blockEnd && i + Load <= len; i += B) {
            const __m128i x = load(d + i);
            __m128i pred = a;
            if constexpr (Average) pred = _mm_srli_epi16(_mm_add_epi16(load(p + i), a), 1);
            a = _mm_and_si128(_mm_add_epi16(x, pred), low);
            StorePixel<Load, B>(d + i, a);
        }
    }
    return i;
}
#endif

template <int Bpp, bool Average>
void UnLeftFast(std::uint8_t* d, const std::uint8_t* p, size_t len) {
#ifdef VITRANE_SSE2
    if constexpr (Bpp >= 3) {
        constexpr int Load = Bpp <= 4 ? 4 : 8;
        const size_t done = UnLeftSse2<Bpp, Load, Average>(d, p, len);
        if (done > 0) {
            for (size_t i = done; i < len; ++i) {
                const int pred = Average ? (p[i] + d[i - Bpp]) >> 1 : d[i - Bpp];
                d[i] = static_cast<std::uint8_t>(d[i] + pred);
            }
            return;
        }
    }
#endif
    if constexpr (Average)
        UnAvg<Bpp>(d, p, len);
    else
        UnSub<Bpp>(d, len);
}

template <int Bpp>
void UnPaethFast(std::uint8_t* d, const std::uint8_t* p, size_t len) {
#ifdef VITRANE_SSE2
    if constexpr (Bpp >= 3) {
        constexpr int Load = Bpp <= 4 ? 4 : 8;
        const size_t done = UnPaethSse2<Bpp, Load>(d, p, len);
        if (done > 0) {
            for (size_t i = done; i < len; ++i)
                d[i] = static_cast<std::uint8_t>(d[i] + Paeth(d[i - Bpp], p[i], p[i - Bpp]));
            return;
        }
    }
#endif
    UnPaeth<Bpp>(d, p, len);
}

template <int Bpp>
int Unfilter(int type, std::uint8_t* d, const std::uint8_t* p, size_t len) {
    switch (type) {
        case 0:
            return 0;
        case 1:
            UnLeftFast<Bpp, false>(d, p, len);
            return 0;
        case 2:
            UnUp(d, p, len);
            return 0;
        case 3:
            UnLeftFast<Bpp, true>(d, p, len);
            return 0;
        case 4:
            UnPaethFast<Bpp>(d, p, len);
            return 0;
        default:
            return -1;
    }
}
}  // namespace

int UnfilterRow(std::span<std::uint8_t> row, std::span<const std::uint8_t> prev, int bpp) {
    if (row.empty()) return 0;
    const int type = row[0];
    std::uint8_t* d = row.data() + 1;
    const std::uint8_t* p = prev.data() + 1;
    const size_t len = row.size() - 1;
    switch (bpp) {
        case 1:
            return Unfilter<1>(type, d, p, len);
        case 2:
            return Unfilter<2>(type, d, p, len);
        case 3:
            return Unfilter<3>(type, d, p, len);
        case 4:
            return Unfilter<4>(type, d, p, len);
        case 6:
            return Unfilter<6>(type, d, p, len);
        case 8:
            return Unfilter<8>(type, d, p, len);
        default:
            return -1;
    }
}
