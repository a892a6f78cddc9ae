// The row kernels compiled for AVX2: this file alone is built with -mavx2, and nothing in it
// runs before KernelSets() has asked the CPU. Everything here has internal linkage except the
// table, which is data, and no inline function with external linkage is called, so no AVX2
// code can stand in for a function that the rest of the program calls.
//
// Four steps get hand-written loops, because the compiler's vectorisation of 3-byte groups
// spends most of its instructions on shuffles that cross 128-bit lanes, and it cannot vectorise
// boxes of alternating lengths at all: splitting pixels into planes, averaging boxes of three
// pixels straight from the source (a reduction to a third, the commonest), averaging boxes of
// one or two and of two or three pixels (reductions between a third and the full size), and
// averaging short columns into 24-bit pixels. Most rest on Deinterleave3 and Interleave3, which
// keep every byte shuffle within a lane. Remainders, and every other box length,
// go through the plain loops of ReduceLoops.h, compiled here for AVX2 as well.
#include <immintrin.h>

#include "ReduceLoops.h"

namespace {

// Controls for _mm256_shuffle_epi8. A lane of Deinterleave3 and Interleave3 holds a 48-byte
// block of 16 groups in three 16-byte parts. Pick[part][k] moves byte k of every group found in
// that part to the group's position; Place[part][k] moves the groups' k-th bytes to where that
// part holds them. Every other position becomes 0. Both lanes use the same control.
struct TShuffleControls {
    alignas(32) unsigned char Pick[3][3][32];
    alignas(32) unsigned char Place[3][3][32];
};

constexpr TShuffleControls MakeShuffleControls() {
    TShuffleControls controls{};
    for (int part = 0; part < 3; ++part) {
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 16; ++i) {
                const int picked = 3 * i + k;      // the block byte that group i's byte k is
                const int placed = 16 * part + i;  // the block byte at position i of this part
                const auto pick =
                    static_cast<unsigned char>(picked / 16 == part ? picked % 16 : 0x80);
                const auto place = static_cast<unsigned char>(placed % 3 == k ? placed / 3 : 0x80);
                controls.Pick[part][k][i] = controls.Pick[part][k][16 + i] = pick;
                controls.Place[part][k][i] = controls.Place[part][k][16 + i] = place;
            }
        }
    }
    return controls;
}

constexpr TShuffleControls kShuffles = MakeShuffleControls();

VITRANE_KERNEL __m256i Control(const unsigned char (&control)[32]) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(control));
}

VITRANE_KERNEL __m256i Load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VITRANE_KERNEL void Store(unsigned char* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Calls block(at) for at = 0, 32, 64, ... and, when count is no multiple of 32, once more for
// the last 32 items, so that no item is left to a slower loop. The last call repeats some items;
// a block writes only its own items' results, the same each time. With fewer than 32 items it
// calls nothing and returns false.
// The blocks are lambdas, inlined so that their constants stay in registers.
#define VITRANE_KERNEL_LAMBDA __attribute__((always_inline))

template <class TBlock>
VITRANE_KERNEL bool ForEachBlock(int count, TBlock block) {
    if (count < 32) return false;
    int at = 0;
    for (; at + 32 <= count; at += 32) block(at);
    if (at < count) block(count - 32);
    return true;
}

// 16 bytes at lo in the low lane, 16 bytes at hi in the high lane.
VITRANE_KERNEL __m256i LoadLanes(const unsigned char* lo, const unsigned char* hi) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Splits 32 groups of three into the groups' first, second and third bytes, in group order. The
// groups arrive as three parts: part0 holds bytes 0-15 of groups 0-15 in its low lane and of
// groups 16-31 in its high lane, part1 bytes 16-31, part2 bytes 32-47.
VITRANE_KERNEL void DeinterleaveParts(__m256i part0, __m256i part1, __m256i part2, __m256i& first,
                                      __m256i& second, __m256i& third) {
    __m256i* outputs[3] = {&first, &second, &third};
    for (int k = 0; k < 3; ++k) {
        *outputs[k] = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(part0, Control(kShuffles.Pick[0][k])),
                            _mm256_shuffle_epi8(part1, Control(kShuffles.Pick[1][k]))),
            _mm256_shuffle_epi8(part2, Control(kShuffles.Pick[2][k])));
    }
}

// The 96 bytes at p, 32 groups of three, split as DeinterleaveParts does.
VITRANE_KERNEL void Deinterleave3(const unsigned char* p, __m256i& first, __m256i& second,
                                  __m256i& third) {
    DeinterleaveParts(LoadLanes(p, p + 48), LoadLanes(p + 16, p + 64), LoadLanes(p + 32, p + 80),
                      first, second, third);
}

// The same for 96 bytes held in three vectors, bytes 0-31, 32-63 and 64-95.
VITRANE_KERNEL void Deinterleave3(const __m256i (&bytes)[3], __m256i& first, __m256i& second,
                                  __m256i& third) {
    DeinterleaveParts(_mm256_permute2x128_si256(bytes[0], bytes[1], 0x30),
                      _mm256_permute2x128_si256(bytes[0], bytes[2], 0x21),
                      _mm256_permute2x128_si256(bytes[1], bytes[2], 0x30), first, second, third);
}

// The inverse of Deinterleave3: writes 32 groups of three to the 96 bytes at p, group j taking
// byte j of first, second and third.
VITRANE_KERNEL void Interleave3(__m256i first, __m256i second, __m256i third, unsigned char* p) {
    __m256i parts[3];
    for (int part = 0; part < 3; ++part) {
        parts[part] = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(first, Control(kShuffles.Place[part][0])),
                            _mm256_shuffle_epi8(second, Control(kShuffles.Place[part][1]))),
            _mm256_shuffle_epi8(third, Control(kShuffles.Place[part][2])));
    }
    // parts[k] holds part k of the low lane's block and part k of the high lane's.
    Store(p, _mm256_permute2x128_si256(parts[0], parts[1], 0x20));
    Store(p + 32, _mm256_permute2x128_si256(parts[2], parts[0], 0x30));
    Store(p + 64, _mm256_permute2x128_si256(parts[1], parts[2], 0x31));
}

// 0xFF in every byte where all three planes hold the key colour.
VITRANE_KERNEL __m256i MatchKey(__m256i blue, __m256i green, __m256i red, TColorBytes key) {
    const __m256i b = _mm256_cmpeq_epi8(blue, _mm256_set1_epi8(static_cast<char>(key.Blue)));
    const __m256i g = _mm256_cmpeq_epi8(green, _mm256_set1_epi8(static_cast<char>(key.Green)));
    const __m256i r = _mm256_cmpeq_epi8(red, _mm256_set1_epi8(static_cast<char>(key.Red)));
    return _mm256_and_si256(_mm256_and_si256(b, g), r);
}

// Stores 32 samples into four planes, zeroing those marked in `drop` and giving the others
// weight 1.
VITRANE_KERNEL void StoreSamples(__m256i blue, __m256i green, __m256i red, __m256i drop,
                                 unsigned char* outBlue, unsigned char* outGreen,
                                 unsigned char* outRed, unsigned char* outWeight) {
    Store(outBlue, _mm256_andnot_si256(drop, blue));
    Store(outGreen, _mm256_andnot_si256(drop, green));
    Store(outRed, _mm256_andnot_si256(drop, red));
    Store(outWeight, _mm256_andnot_si256(drop, _mm256_set1_epi8(1)));
}

void SplitPixelsAvx2(const unsigned char* src, int width, TColorBytes key, unsigned char* blue,
                     unsigned char* green, unsigned char* red, unsigned char* weight) {
    const bool done = ForEachBlock(width, [&](int x) VITRANE_KERNEL_LAMBDA {
        __m256i b, g, r;
        Deinterleave3(src + 3 * x, b, g, r);
        StoreSamples(b, g, r, MatchKey(b, g, r, key), blue + x, green + x, red + x, weight + x);
    });
    if (!done) SplitPixels(src, width, key, blue, green, red, weight);
}

// The low and high bytes of kShortReciprocal[count] for every count it has, as look-up tables
// for _mm256_shuffle_epi8 (a count of 0 gives factor 0).
struct TFactorBytes {
    alignas(32) unsigned char Low[32];
    alignas(32) unsigned char High[32];
};

constexpr TFactorBytes MakeFactorBytes() {
    TFactorBytes bytes{};
    static_assert(kShortReciprocalLimit < 16, "a shuffle looks up 16 entries");
    for (int count = 1; count <= kShortReciprocalLimit; ++count) {
        const unsigned factor = kShortReciprocal[static_cast<std::size_t>(count)];
        bytes.Low[count] = bytes.Low[16 + count] = static_cast<unsigned char>(factor & 0xFF);
        bytes.High[count] = bytes.High[16 + count] = static_cast<unsigned char>(factor >> 8);
    }
    return bytes;
}

constexpr TFactorBytes kFactorBytes = MakeFactorBytes();

// The factors for the counts (one byte each, at most kShortReciprocalLimit) as 16-bit lanes:
// low for the bytes that _mm256_unpacklo_epi8 takes, high for the others.
VITRANE_KERNEL void ShortFactors(__m256i count, __m256i& low, __m256i& high) {
    const __m256i lowBytes = _mm256_shuffle_epi8(Load(kFactorBytes.Low), count);
    const __m256i highBytes = _mm256_shuffle_epi8(Load(kFactorBytes.High), count);
    low = _mm256_unpacklo_epi8(lowBytes, highBytes);
    high = _mm256_unpackhi_epi8(lowBytes, highBytes);
}

// Truncating averages from 16-bit sums (low and high halves as _mm256_unpacklo_epi8 and
// _mm256_unpackhi_epi8 split 32 bytes) and their factors, packed back into 32 bytes in order.
VITRANE_KERNEL __m256i DivideShort(__m256i sumLow, __m256i sumHigh, __m256i factorLow,
                                   __m256i factorHigh) {
    // DivideByShortCount: the high half of 2 * sum * factor.
    const __m256i low = _mm256_mulhi_epu16(_mm256_add_epi16(sumLow, sumLow), factorLow);
    const __m256i high = _mm256_mulhi_epu16(_mm256_add_epi16(sumHigh, sumHigh), factorHigh);
    return _mm256_packus_epi16(low, high);
}

// Truncating averages of 32 boxes of three samples, given as the boxes' first, second and third
// samples.
VITRANE_KERNEL __m256i AverageOfThree(__m256i a, __m256i b, __m256i c, __m256i factorLow,
                                      __m256i factorHigh) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i low = _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
    __m256i high = _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
    low = _mm256_add_epi16(low, _mm256_unpacklo_epi8(c, zero));
    high = _mm256_add_epi16(high, _mm256_unpackhi_epi8(c, zero));
    return DivideShort(low, high, factorLow, factorHigh);
}

// The same for 96 samples of one plane: 32 boxes of three, in order.
VITRANE_KERNEL __m256i AverageOfThree(const __m256i (&samples)[3], __m256i factorLow,
                                      __m256i factorHigh) {
    __m256i a, b, c;
    Deinterleave3(samples, a, b, c);
    return AverageOfThree(a, b, c, factorLow, factorHigh);
}

// A run of boxes of three pixels straight from the source, 32 boxes (96 pixels) at a time: the
// pixels are split and the boxes averaged in registers, and the key test of the 96 pixels
// decides between three paths. Without key pixels (a photograph, the inside of a figure) every
// count is 3; with nothing but key pixels (the ground around figures) every sample is dropped;
// otherwise each box's count comes from the key masks. Runs of fewer than 32 boxes go through
// the plain loops.
void AverageRunOfThree(const TRunPlanes& run, TColorBytes key) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(-1);
    const bool done = ForEachBlock(run.Boxes, [&](int i) VITRANE_KERNEL_LAMBDA {
        __m256i blue[3], green[3], red[3], isKey[3];
        for (int part = 0; part < 3; ++part) {
            Deinterleave3(run.Src + 9 * i + 96 * part, blue[part], green[part], red[part]);
            isKey[part] = MatchKey(blue[part], green[part], red[part], key);
        }
        const __m256i anyKey = _mm256_or_si256(_mm256_or_si256(isKey[0], isKey[1]), isKey[2]);
        const __m256i allKey = _mm256_and_si256(_mm256_and_si256(isKey[0], isKey[1]), isKey[2]);
        unsigned char* const out[4] = {run.Out[0] + i, run.Out[1] + i, run.Out[2] + i,
                                       run.Out[3] + i};
        if (_mm256_testc_si256(allKey, ones)) {
            for (unsigned char* plane : out) Store(plane, zero);
            return;
        }
        __m256i factorLow = _mm256_set1_epi16(static_cast<short>(kShortReciprocal[3]));
        __m256i factorHigh = factorLow;
        __m256i empty = zero;
        if (!_mm256_testz_si256(anyKey, anyKey)) {
            for (int part = 0; part < 3; ++part) {
                blue[part] = _mm256_andnot_si256(isKey[part], blue[part]);
                green[part] = _mm256_andnot_si256(isKey[part], green[part]);
                red[part] = _mm256_andnot_si256(isKey[part], red[part]);
            }
            // A key pixel's mask is -1 as a signed byte, so 3 plus the masks is the count.
            __m256i a, b, c;
            Deinterleave3(isKey, a, b, c);
            const __m256i count =
                _mm256_add_epi8(_mm256_set1_epi8(3), _mm256_add_epi8(_mm256_add_epi8(a, b), c));
            ShortFactors(count, factorLow, factorHigh);
            empty = _mm256_cmpeq_epi8(count, zero);
        }
        const __m256i b = AverageOfThree(blue, factorLow, factorHigh);
        const __m256i g = AverageOfThree(green, factorLow, factorHigh);
        const __m256i r = AverageOfThree(red, factorLow, factorHigh);
        const __m256i drop = _mm256_or_si256(MatchKey(b, g, r, key), empty);
        StoreSamples(b, g, r, drop, out[0], out[1], out[2], out[3]);
    });
    if (!done) {
        SplitPixels(run.Src, 3 * run.Boxes, key, run.Split[0], run.Split[1], run.Split[2],
                    run.Split[3]);
        AverageFixedBoxes<3, false>(run.Split[0], run.Split[1], run.Split[2], run.Split[3],
                                    run.Boxes, key, run.Out[0], run.Out[1], run.Out[2], run.Out[3]);
    }
}

// start[j] - base as bytes for 32 entries, base0 for the first 16 and base1 for the others; every
// difference must fit a byte.
VITRANE_KERNEL __m256i ByteOffsets(const int* start, int base0, int base1) {
    const auto sixteen = [](const int* p, int base) VITRANE_KERNEL_LAMBDA {
        const __m256i b = _mm256_set1_epi32(base);
        const __m256i low = _mm256_sub_epi32(Load(reinterpret_cast<const unsigned char*>(p)), b);
        const __m256i high =
            _mm256_sub_epi32(Load(reinterpret_cast<const unsigned char*>(p + 8)), b);
        // Packing works per lane; the permutation puts the 64-bit quarters back in order.
        return _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    };
    return _mm256_permute4x64_epi64(
        _mm256_packus_epi16(sixteen(start, base0), sixteen(start + 16, base1)), 0xD8);
}

// AverageMixedBoxes<Length> (boxes of Length or Length + 1 pixels) for Length 1 or 2, 32 boxes at
// a time. The 16 boxes of a lane span at most 16 * (Length + 1) pixels, which Length + 1 chunks
// of 16 bytes of each plane hold; byte shuffles made from the boxes' offsets pick every box's
// k-th pixel out of them. The chunks may reach 16 * (Length + 1) bytes past the weight plane,
// into the split buffer's padding. Returns false, doing nothing, for fewer than 32 boxes.
template <int Length>
bool AverageMixedBoxesAvx2(const unsigned char* const* planes, const int* boxStart, int boxes,
                           TColorBytes key, unsigned char* const* out) {
    constexpr std::size_t kPixels = Length + 1;  // a box's pixels at most, and chunks per lane
    static_assert(16 * kPixels <= kSplitPadding && kPixels <= kShortReciprocalLimit);
    const __m256i zero = _mm256_setzero_si256();
    return ForEachBlock(boxes, [&](int i) VITRANE_KERNEL_LAMBDA {
        const int base0 = boxStart[i];
        const int base1 = boxStart[i + 16];
        const __m256i offset = ByteOffsets(boxStart + i, base0, base1);
        const __m256i length = _mm256_sub_epi8(ByteOffsets(boxStart + i + 1, base0, base1), offset);
        // controls[c][k] picks pixel k of every box from chunk c, and zeroes boxes whose pixel k
        // lies in another chunk or that have no pixel k.
        __m256i controls[kPixels][kPixels];
        for (std::size_t k = 0; k < kPixels; ++k) {
            const __m256i has = _mm256_cmpgt_epi8(length, _mm256_set1_epi8(static_cast<char>(k)));
            for (std::size_t c = 0; c < kPixels; ++c) {
                const __m256i index = _mm256_add_epi8(
                    offset, _mm256_set1_epi8(
                                static_cast<char>(static_cast<int>(k) - 16 * static_cast<int>(c))));
                const __m256i inChunk =
                    _mm256_and_si256(_mm256_cmpgt_epi8(index, _mm256_set1_epi8(-1)),
                                     _mm256_cmpgt_epi8(_mm256_set1_epi8(16), index));
                const __m256i use = _mm256_and_si256(has, inChunk);
                controls[c][k] = _mm256_or_si256(
                    index, _mm256_andnot_si256(use, _mm256_set1_epi8(static_cast<char>(0x80))));
            }
        }
        // Pixel k of every box, from one plane.
        const auto pixels = [&](const unsigned char* plane,
                                __m256i(&pixel)[kPixels]) VITRANE_KERNEL_LAMBDA {
            __m256i chunks[kPixels];
            for (std::size_t c = 0; c < kPixels; ++c)
                chunks[c] = LoadLanes(plane + base0 + 16 * c, plane + base1 + 16 * c);
            for (std::size_t k = 0; k < kPixels; ++k) {
                pixel[k] = _mm256_shuffle_epi8(chunks[0], controls[0][k]);
                for (std::size_t c = 1; c < kPixels; ++c)
                    pixel[k] =
                        _mm256_or_si256(pixel[k], _mm256_shuffle_epi8(chunks[c], controls[c][k]));
            }
        };
        __m256i weights[kPixels];
        pixels(planes[3], weights);
        __m256i count = weights[0];
        for (std::size_t k = 1; k < kPixels; ++k) count = _mm256_add_epi8(count, weights[k]);
        __m256i factorLow, factorHigh;
        ShortFactors(count, factorLow, factorHigh);
        __m256i averages[3];
        for (int plane = 0; plane < 3; ++plane) {
            __m256i pixel[kPixels];
            pixels(planes[plane], pixel);
            __m256i low = zero, high = zero;
            for (const __m256i& v : pixel) {
                low = _mm256_add_epi16(low, _mm256_unpacklo_epi8(v, zero));
                high = _mm256_add_epi16(high, _mm256_unpackhi_epi8(v, zero));
            }
            averages[plane] = DivideShort(low, high, factorLow, factorHigh);
        }
        const __m256i drop = _mm256_or_si256(MatchKey(averages[0], averages[1], averages[2], key),
                                             _mm256_cmpeq_epi8(count, zero));
        StoreSamples(averages[0], averages[1], averages[2], drop, out[0] + i, out[1] + i,
                     out[2] + i, out[3] + i);
    });
}

// DownShortBox<Rows>, 32 columns at a time.
template <int Rows>
void DownShortBoxAvx2(const unsigned char* first, std::size_t stride, int width, TColorBytes back,
                      unsigned char* out) {
    static_assert(Rows <= kShortReciprocalLimit);
    const __m256i zero = _mm256_setzero_si256();
    const bool done = ForEachBlock(width, [&](int x) VITRANE_KERNEL_LAMBDA {
        __m256i low[3] = {zero, zero, zero}, high[3] = {zero, zero, zero}, count = zero;
        for (int r = 0; r < Rows; ++r) {
            const unsigned char* row = first + static_cast<std::size_t>(r) * stride + x;
            for (int plane = 0; plane < 3; ++plane) {
                const __m256i v = Load(row + plane * width);
                low[plane] = _mm256_add_epi16(low[plane], _mm256_unpacklo_epi8(v, zero));
                high[plane] = _mm256_add_epi16(high[plane], _mm256_unpackhi_epi8(v, zero));
            }
            count = _mm256_add_epi8(count, Load(row + 3 * width));
        }
        __m256i factorLow, factorHigh;
        ShortFactors(count, factorLow, factorHigh);
        const __m256i empty = _mm256_cmpeq_epi8(count, zero);
        const unsigned char fill[3] = {back.Blue, back.Green, back.Red};
        __m256i averages[3];
        for (int plane = 0; plane < 3; ++plane) {
            averages[plane] =
                _mm256_blendv_epi8(DivideShort(low[plane], high[plane], factorLow, factorHigh),
                                   _mm256_set1_epi8(static_cast<char>(fill[plane])), empty);
        }
        Interleave3(averages[0], averages[1], averages[2], out + 3 * x);
    });
    if (!done) DownShortBox<Rows>(first, stride, width, back, out);
}

struct TAvx2Ops {
    static void SplitPixels(const unsigned char* src, int width, TColorBytes key,
                            unsigned char* const* planes) {
        SplitPixelsAvx2(src, width, key, planes[0], planes[1], planes[2], planes[3]);
    }
    template <int Length>
    VITRANE_KERNEL static void AverageRun(const TRunPlanes& run, TColorBytes key) {
        if constexpr (Length == 3) {
            AverageRunOfThree(run, key);
        } else {
            SplitPixels(run.Src, run.Boxes * Length, key, run.Split);
            AverageFixedBlocks<Length>(run.Split[0], run.Split[1], run.Split[2], run.Split[3],
                                       run.Boxes, key, run.Out[0], run.Out[1], run.Out[2],
                                       run.Out[3]);
        }
    }
    template <int Length>
    VITRANE_KERNEL static void MixedBoxes(const unsigned char* const* planes, const int* boxStart,
                                          int boxes, TColorBytes key, unsigned char* const* out) {
        if constexpr (Length == 1 || Length == 2) {
            if (AverageMixedBoxesAvx2<Length>(planes, boxStart, boxes, key, out)) return;
        }
        AverageMixedBoxes<Length>(planes[0], planes[1], planes[2], planes[3], boxStart, boxes, key,
                                  out[0], out[1], out[2], out[3]);
    }
    template <int Rows>
    VITRANE_KERNEL static void ColumnBox(const unsigned char* first, std::size_t stride, int width,
                                         TColorBytes back, unsigned char* out) {
        DownShortBoxAvx2<Rows>(first, stride, width, back, out);
    }
};

void AcrossAvx2(const TAcrossPlan& plan, const unsigned char* src, unsigned char* split,
                unsigned char* mid) {
    AcrossRow<TAvx2Ops>(plan, src, split, mid);
}

template <class TAcc>
void DownAvx2(const unsigned char* first, std::size_t stride, int rows, int width, TColorBytes back,
              TAcc* acc, unsigned char* scratch, unsigned char* out) {
    DownRow<TAvx2Ops>(first, stride, rows, width, back, acc, scratch, out);
}

}  // namespace

extern const TRowKernels kAvx2KernelTable{"avx2", AcrossAvx2, DownAvx2<std::uint16_t>,
                                          DownAvx2<std::uint32_t>, DownAvx2<std::uint64_t>};
