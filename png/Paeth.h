// The Paeth predictor of the PNG row filters, shared by the filter and the unfilter so the two
// directions cannot disagree.
#pragma once

#include <cstdlib>

// a = left, b = above, c = upper left. The distances |p - a|, |p - b|, |p - c| of p = a + b - c
// are written as |b - c|, |a - c|, |a + b - 2c| so the selects compile to conditional moves;
// ties go to a, then b, as the format requires.
inline int Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - c - c);
    const int ab = pb < pa ? b : a;
    const int pab = pb < pa ? pb : pa;
    return pc < pab ? c : ab;
}
