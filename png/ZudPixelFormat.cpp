/*
 * Converts between bit counts and pixel formats. A count with no format of its own, such as 16,
 * maps to pf24bit, and any other format reports 24 bits.
 */
#include "ZudPixelFormat.h"

TPixelFormat ZUDPixelFormat(int bits) {
    switch (bits) {
        case 1:
            return pf1bit;
        case 4:
            return pf4bit;
        case 8:
            return pf8bit;
        case 32:
            return pf32bit;
        default:
            return pf24bit;
    }
}

int ZUDBitCount(TPixelFormat format) {
    switch (format) {
        case pf1bit:
            return 1;
        case pf4bit:
            return 4;
        case pf8bit:
            return 8;
        case pf32bit:
            return 32;
        default:
            return 24;
    }
}
