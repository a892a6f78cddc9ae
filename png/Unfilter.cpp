#include "Unfilter.h"

#include <cstddef>
#include <cstdlib>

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

// Branch-light form of the predictor: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c| are the
// same distances as |p - a|, |p - b|, |p - c|, and the selects compile to conditional moves.
inline int Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - c - c);
    const int ab = pb < pa ? b : a;
    const int pab = pb < pa ? pb : pa;
    return pc < pab ? c : ab;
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

template <int Bpp>
int Unfilter(int type, std::uint8_t* d, const std::uint8_t* p, size_t len) {
    switch (type) {
        case 0:
            return 0;
        case 1:
            UnSub<Bpp>(d, len);
            return 0;
        case 2:
            UnUp(d, p, len);
            return 0;
        case 3:
            UnAvg<Bpp>(d, p, len);
            return 0;
        case 4:
            UnPaeth<Bpp>(d, p, len);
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
