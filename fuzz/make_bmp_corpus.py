#!/usr/bin/env python3
"""Writes the small seed BMPs of fuzz/corpus/bmp_read/ (every depth, bit fields, RLE4 and RLE8,
every header size, top-down rows) and the crafted files of fuzz/regressions/bmp_read/ (files
that claim more than they hold)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp(w, h, bits, pixels, comp=0, palette=(), header=40, masks=(), colors=None, offset=None,
        top_down=False):
    entry = 3 if header == 12 else 4
    pal = b"".join(bytes((b, g, r)) + (b"" if entry == 3 else b"\0") for r, g, b in palette)
    mask_bytes = b"".join(struct.pack("<I", m) for m in masks)
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, w, -h if top_down else h, 1, bits, comp,
                           len(pixels), 2835, 2835, len(palette) if colors is None else colors, 0)
        info = info[:header].ljust(header, b"\0")
        if header >= 52 and masks:
            info = info[:40] + mask_bytes[:header - 40] + info[40 + len(mask_bytes):]
            mask_bytes = b""
    start = 14 + len(info) + len(mask_bytes) + len(pal)
    off = start if offset is None else offset
    return b"BM" + struct.pack("<IHHI", start + len(pixels), 0, 0, off) + info + mask_bytes + pal + pixels


def rows(w, h, bpp, seed):
    stride = (w * bpp + 31) // 32 * 4
    return bytes((seed * 31 + i * 7) & 255 for i in range(stride * h))


def write(folder, name, data):
    path = os.path.join(HERE, folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


PAL16 = [(i * 16, 255 - i * 16, (i * 40) & 255) for i in range(16)]
PAL256 = [(i, 255 - i, (i * 3) & 255) for i in range(256)]


def seeds():
    out = {}
    out["pal1"] = bmp(9, 5, 1, rows(9, 5, 1, 1), palette=[(0, 0, 0), (255, 255, 255)])
    out["pal4"] = bmp(7, 4, 4, rows(7, 4, 4, 2), palette=PAL16)
    out["pal8"] = bmp(5, 6, 8, rows(5, 6, 8, 3), palette=PAL256[:20], colors=20)
    out["rgb16"] = bmp(5, 3, 16, rows(5, 3, 16, 4))
    out["rgb565"] = bmp(5, 3, 16, rows(5, 3, 16, 5), comp=3, masks=(0xF800, 0x07E0, 0x001F))
    out["rgb444"] = bmp(5, 3, 16, rows(5, 3, 16, 6), comp=3, masks=(0x0F00, 0x00F0, 0x000F))
    out["rgb24"] = bmp(6, 4, 24, rows(6, 4, 24, 7))
    out["rgb24_topdown"] = bmp(6, 4, 24, rows(6, 4, 24, 8), top_down=True)
    out["rgb32"] = bmp(4, 4, 32, rows(4, 4, 32, 9))
    out["rgba32_v5"] = bmp(4, 4, 32, rows(4, 4, 32, 10), comp=3, header=124,
                           masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000))
    out["rgb32_odd_masks"] = bmp(4, 4, 32, rows(4, 4, 32, 11), comp=3,
                                 masks=(0x3FF00000, 0x000FFC00, 0x000003FF))
    for header in (12, 16, 52, 56, 64, 108):
        out["rgb24_header%d" % header] = bmp(3, 3, 24, rows(3, 3, 24, header), header=header)
    out["pal8_header12"] = bmp(4, 3, 8, rows(4, 3, 8, 12), palette=PAL256[:8], header=12)
    rle8 = bytes([3, 1, 0, 3, 5, 6, 7, 0, 0, 0, 0, 2, 1, 1, 2, 9, 0, 0, 4, 4, 0, 1])
    out["rle8"] = bmp(8, 4, 8, rle8, comp=1, palette=PAL256[:10])
    rle4 = bytes([4, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 0, 2, 2, 1, 3, 0xAB, 0, 1])
    out["rle4"] = bmp(8, 4, 4, rle4, comp=2, palette=PAL16)
    return out


def hostile():
    out = {}
    out["rgb32_16384_in_118_bytes"] = bmp(16384, 16384, 32, b"\0" * 64)
    out["rgb24_64_one_byte"] = bmp(64, 64, 24, b"\x7f")
    out["rgb16_cut"] = bmp(64, 64, 16, b"\1" * 100)
    out["pal1_cut"] = bmp(4096, 4096, 1, b"\1" * 100, palette=[(0, 0, 0), (255, 255, 255)])
    out["pal8_cut"] = bmp(64, 64, 8, b"\1" * 100, palette=PAL256[:4])
    out["old_header_rgb24_cut"] = bmp(64, 64, 24, b"\1" * 10, header=12)
    out["offset_past_end"] = bmp(2, 2, 24, b"\0" * 16, offset=100000)
    out["rle8_1k_at_cap"] = bmp(16384, 16384, 8, bytes([0, 2, 255, 255]) * 256, comp=1,
                                palette=PAL256[:2])
    out["rle8_ends_early"] = bmp(64, 64, 8, bytes([10, 1, 0, 0, 5]), comp=1, palette=PAL256[:4])
    out["rle4_jumps_out"] = bmp(16, 16, 4, bytes([0, 2, 200, 200, 3, 0x12, 0, 2, 1, 1]), comp=2,
                                palette=PAL16)
    out["header56_24bit_8colours"] = bmp(4, 2, 24, rows(4, 2, 24, 3), header=56,
                                         palette=PAL256[:8])
    return out


if __name__ == "__main__":
    for name, data in seeds().items():
        write("corpus/bmp_read", name, data)
    for name, data in hostile().items():
        write("regressions/bmp_read", name + ".bmp", data)
