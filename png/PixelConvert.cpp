/*
 * Turns unfiltered PNG rows into the target bitmap's byte layout, then writes those rows into
 * bitmap rows. Each converter takes a row and its width, writes into out (and alpha where the
 * image has one), and returns the row to use next. Converters keep only the high byte of 16-bit
 * samples, swap red and blue, and store alpha as 255 minus its value. Placers copy a converted row
 * whole, or spread an Adam7 pass row over its columns. ConvertPaletteAlpha reads the finished
 * indexed target and fills the alpha bitmap through a table.
 */
#include "PixelConvert.h"

#include <algorithm>
#include <cstring>

#include "Palette.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VITRANE_X86 1
#endif

namespace {
// Alpha is kept inverted: opaque 255 becomes 0 and transparent 0 becomes 255.
inline std::uint8_t Inv(std::uint8_t a) {
    return static_cast<std::uint8_t>(255 - a);
}
}  // namespace

const std::uint8_t* ConvertNone(const std::uint8_t* src, int, std::uint8_t*, std::uint8_t*) {
    return src;
}

const std::uint8_t* Change2to4(const std::uint8_t* src, int width, std::uint8_t* out,
                               std::uint8_t*) {
    // Each source byte packs four 2-bit pixels, so width 5 needs 2 bytes. Each byte becomes two
    // bytes of two 4-bit pixels, each holding its 2-bit value. For example, 0xD8 (11 01 10 00)
    // gives 0x31 and 0x20.
    const int n = (width + 3) / 4;
    for (int i = 0; i < n; ++i) {
        const unsigned b = src[i];
        out[2 * i] = static_cast<std::uint8_t>(((b >> 6) << 4) | ((b >> 4) & 3u));
        out[2 * i + 1] = static_cast<std::uint8_t>((((b >> 2) & 3u) << 4) | (b & 3u));
    }
    return out;
}

const std::uint8_t* ChangeGray16(const std::uint8_t* src, int width, std::uint8_t* out,
                                 std::uint8_t*) {
    // PNG stores 16-bit samples big-endian, so the even byte is the high one.
    for (int k = 0; k < width; ++k) out[k] = src[2 * k];
    return out;
}

const std::uint8_t* ChangeGray8A(const std::uint8_t* src, int width, std::uint8_t* out,
                                 std::uint8_t* alpha) {
    for (int k = 0; k < width; ++k) {
        // Gray and alpha alternate, one byte each.
        out[k] = src[2 * k];
        alpha[k] = Inv(src[2 * k + 1]);
    }
    return out;
}

const std::uint8_t* ChangeGray16A(const std::uint8_t* src, int width, std::uint8_t* out,
                                  std::uint8_t* alpha) {
    for (int k = 0; k < width; ++k) {
        // Each pixel is four bytes: gray high, gray low, alpha high, alpha low.
        out[k] = src[4 * k];
        alpha[k] = Inv(src[4 * k + 2]);
    }
    return out;
}

namespace {
void SwapRB24Scalar(const std::uint8_t* src, std::uint8_t* out, std::size_t from, std::size_t n) {
    // from is 0 or a multiple of 15, so it stays on a pixel boundary. Saving r first lets src and
    // out be the same row.
    for (std::size_t i = from; i < n; i += 3) {
        const std::uint8_t r = src[i];
        out[i] = src[i + 2];
        out[i + 1] = src[i + 1];
        out[i + 2] = r;
    }
}

#ifdef VITRANE_X86
// Five pixels per 16-byte load: the shuffle swaps red and blue in the first 15 bytes, and the
// 16th byte written is rewritten by the next step, so loads and stores stay inside both rows.
__attribute__((target("ssse3"))) std::size_t SwapRB24Ssse3(const std::uint8_t* src,
                                                           std::uint8_t* out, std::size_t n) {
    const __m128i mask = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t i = 0;
    // The loop runs only while a whole 16-byte load fits. For n = 30 (ten pixels), only i = 0 runs
    // and 15 is returned, so the scalar loop swaps the last five pixels.
    for (; i + 16 <= n; i += 15) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(v, mask));
    }
    return i;
}

bool HasSsse3() {
    // The CPU check runs once and its result is kept in a function-local static.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif
}  // namespace

const std::uint8_t* RGBtoBGR24(const std::uint8_t* src, int width, std::uint8_t* out,
                               std::uint8_t*) {
    const auto n = static_cast<std::size_t>(width) * 3;
    std::size_t done = 0;
#ifdef VITRANE_X86
    // The vector path is used only when the buffers differ; when converting in place, the scalar
    // loop does the whole row.
    if (HasSsse3() && src != out) done = SwapRB24Ssse3(src, out, n);
#endif
    SwapRB24Scalar(src, out, done, n);
    return out;
}

const std::uint8_t* RGBtoBGR48(const std::uint8_t* src, int width, std::uint8_t* out,
                               std::uint8_t*) {
    for (int k = 0; k < width; ++k) {
        // Each pixel is six bytes with high bytes at 0, 2 and 4. Blue's high byte goes first.
        out[3 * k] = src[6 * k + 4];
        out[3 * k + 1] = src[6 * k + 2];
        out[3 * k + 2] = src[6 * k];
    }
    return out;
}

const std::uint8_t* RGBAtoBGRA32(const std::uint8_t* src, int width, std::uint8_t* out,
                                 std::uint8_t* alpha) {
    for (int k = 0; k < width; ++k) {
        out[3 * k] = src[4 * k + 2];
        out[3 * k + 1] = src[4 * k + 1];
        out[3 * k + 2] = src[4 * k];
        alpha[k] = Inv(src[4 * k + 3]);
    }
    return out;
}

const std::uint8_t* RGBAtoBGRA64(const std::uint8_t* src, int width, std::uint8_t* out,
                                 std::uint8_t* alpha) {
    for (int k = 0; k < width; ++k) {
        out[3 * k] = src[8 * k + 4];
        out[3 * k + 1] = src[8 * k + 2];
        out[3 * k + 2] = src[8 * k];
        alpha[k] = Inv(src[8 * k + 6]);
    }
    return out;
}

void SetPixels_Normal(std::span<std::uint8_t> target, const std::uint8_t* src,
                      const TZUDPassPlace& place) {
    // The copy is bounded by both the target row and DIBLineSize. It is skipped when the converter
    // handed back the target row itself.
    const auto n = std::min(target.size(), static_cast<std::size_t>(place.DIBLineSize));
    if (src != target.data()) std::memcpy(target.data(), src, n);
}

void SetPixels_Normal_A(std::span<std::uint8_t> target, const std::uint8_t* src,
                        const TZUDPassPlace& place) {
    std::memcpy(target.data(), src,
                std::min(target.size(), static_cast<std::size_t>(place.PassWidth)));
}

void SetPixels_Inter1(std::span<std::uint8_t> target, const std::uint8_t* src,
                      const TZUDPassPlace& place) {
    std::uint8_t* t = target.data();
    for (int k = 0; k < place.PassWidth; ++k) {
        // x is the target column of the pass's k-th pixel. For example, with PassX 4 and PassDX 8,
        // k = 1 lands at column 12.
        const int x = place.PassX + k * place.PassDX;
        // The same table selects pixel k's bit in the packed source and column x's bit in the
        // target. The bit is set or cleared alone, so other passes' pixels in that byte are kept.
        const auto mask = static_cast<std::uint8_t>(BitROr[x & 7]);
        if (src[k >> 3] & BitROr[k & 7])
            t[x >> 3] = static_cast<std::uint8_t>(t[x >> 3] | mask);
        else
            t[x >> 3] = static_cast<std::uint8_t>(t[x >> 3] & ~mask);
    }
}

void SetPixels_Inter4(std::span<std::uint8_t> target, const std::uint8_t* src,
                      const TZUDPassPlace& place) {
    std::uint8_t* t = target.data();
    for (int k = 0; k < place.PassWidth; ++k) {
        const int x = place.PassX + k * place.PassDX;
        // Even pixels sit in the high nibble, both in the source and in the target byte.
        const unsigned v = (k & 1) ? (src[k >> 1] & 15u) : (src[k >> 1] >> 4);
        std::uint8_t& b = t[x >> 1];
        b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0u) | v)
                    : static_cast<std::uint8_t>((b & 0x0Fu) | (v << 4));
    }
}

void SetPixels_Inter8(std::span<std::uint8_t> target, const std::uint8_t* src,
                      const TZUDPassPlace& place) {
    std::uint8_t* t = target.data() + place.PassX;
    for (int k = 0; k < place.PassWidth; ++k) t[k * place.PassDX] = src[k];
}

void SetPixels_Inter24(std::span<std::uint8_t> target, const std::uint8_t* src,
                       const TZUDPassPlace& place) {
    // PassX and PassDX are added to the byte pointer as they stand, so for this layout they must
    // count bytes.
    std::uint8_t* t = target.data() + place.PassX;
    for (int k = 0; k < place.PassWidth; ++k) {
        std::uint8_t* p = t + k * place.PassDX;
        p[0] = src[3 * k];
        p[1] = src[3 * k + 1];
        p[2] = src[3 * k + 2];
    }
}

void SetPixels_InterA(std::span<std::uint8_t> target, const std::uint8_t* src,
                      const TZUDPassPlace& place) {
    // The alpha bitmap has one byte per pixel at any target depth, so the pixel-unit fields are
    // used.
    std::uint8_t* t = target.data() + place.PassXPx;
    for (int k = 0; k < place.PassWidth; ++k) t[k * place.PassDXPx] = src[k];
}

void ConvertPaletteAlpha(const TBitmap& target, TBitmap& alpha, int bitCount,
                         std::span<const std::uint8_t, 256> alphaTable) {
    // Only the area common to both bitmaps is written.
    const int w = std::min(target.GetWidth(), alpha.GetWidth());
    const int h = std::min(target.GetHeight(), alpha.GetHeight());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = target.ScanLine(y);
        std::uint8_t* dst = alpha.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            unsigned index;
            // Any bitCount other than 1 or 4 reads one index byte per pixel.
            if (bitCount == 1)
                index = (src[x >> 3] & BitROr[x & 7]) ? 1u : 0u;
            else if (bitCount == 4)
                index = (x & 1) ? (src[x >> 1] & 15u) : (src[x >> 1] >> 4);
            else
                index = src[x];
            // The table holds opacity, so the result is inverted to match the converters' alpha.
            dst[x] = static_cast<std::uint8_t>(255 - alphaTable[index]);
        }
    }
}
