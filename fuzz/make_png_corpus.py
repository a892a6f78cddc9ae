#!/usr/bin/env python3
"""Writes the small seed PNGs of fuzz/corpus/png_read/: every colour type and depth, plain
and Adam7, every filter type, ancillary chunks, split and empty IDAT chunks, the private tpNg
chunk and a MacBinary prefix. Each file ends with one option byte for the fuzz target."""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "png_read")
ADAM7 = [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def raw_rows(w, h, bits_pp, interlace, seed):
    out = bytearray()
    passes = ADAM7 if interlace else [(0, 1, 0, 1)]
    n = 0
    for xs, dx, ys, dy in passes:
        pw = (w - xs + dx - 1) // dx if w > xs else 0
        ph = (h - ys + dy - 1) // dy if h > ys else 0
        if pw == 0 or ph == 0:
            continue
        rb = (pw * bits_pp + 7) // 8
        for _ in range(ph):
            out.append(n % 5)
            out += bytes((seed * 31 + i * 7 + n * 13) & 255 for i in range(rb))
            n += 1
    return bytes(out)


def png(w, h, depth, ctype, interlace=0, extra=b"", after=b"", split=0, seed=1):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    data = zlib.compress(raw_rows(w, h, depth * channels, interlace, seed), 9)
    body = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))
    body += extra
    if split:
        for i in range(0, len(data), split):
            body += chunk(b"IDAT", data[i:i + split])
    else:
        body += chunk(b"IDAT", data)
    return body + after + chunk(b"IEND", b"")


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {}
    combos = [(0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16), (3, 1), (3, 2), (3, 4), (3, 8),
              (4, 8), (4, 16), (6, 8), (6, 16)]
    plte = chunk(b"PLTE", bytes(range(48)))
    for ctype, depth in combos:
        extra = plte if ctype == 3 else b""
        for inter in (0, 1):
            files["c%d_d%d_i%d.png" % (ctype, depth, inter)] = png(9, 7, depth, ctype, inter, extra)
    files["trns_palette.png"] = png(5, 3, 8, 3, 0, plte + chunk(b"tRNS", b"\xff\x00\x80"))
    files["trns_gray.png"] = png(5, 3, 16, 0, 0, chunk(b"tRNS", b"\x12\x34"))
    files["trns_rgb.png"] = png(5, 3, 8, 2, 0, chunk(b"tRNS", b"\x00\x00\x00\xff\x00\x00"))
    files["ancillary.png"] = png(4, 4, 8, 2, 0, chunk(b"gAMA", struct.pack(">I", 45455)) +
                                 chunk(b"sBIT", b"\x05\x06\x05") + chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1)) +
                                 chunk(b"bKGD", b"\x00\x10\x00\x20\x00\x30") + chunk(b"tEXt", b"Title\x00a"),
                                 after=chunk(b"tEXt", b"Author\x00b"))
    files["tpng.png"] = png(4, 2, 8, 0, 0, chunk(b"tpNg", b"ZUD3\x01" + bytes(27)))
    files["split1.png"] = png(6, 3, 8, 2, 0, split=1)
    files["trailing_idat.png"] = png(3, 3, 8, 0, 0, after=chunk(b"IDAT", b"\x00\x00\x00\x00"))
    base = png(3, 3, 8, 0)
    files["macbinary.png"] = bytes(128) + base
    files["followed.png"] = base + b"trailing data"
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data + b"\x00")
    with open(os.path.join(OUT, "split1_buffered.png"), "wb") as f:
        f.write(files["split1.png"] + b"\x0d")
    write_unsafe()


def declared(kind, length, data):
    """A chunk whose length field says length whatever the data holds."""
    return struct.pack(">I", length) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_unsafe():
    """Inputs that the reader must survive without allocating or reading out of range: each is
    replayed under the sanitizers by the fuzz target's regression test, in both stream modes."""
    out = os.path.join(os.path.dirname(OUT), "..", "regressions", "png_read")
    os.makedirs(out, exist_ok=True)
    sig = b"\x89PNG\r\n\x1a\n"
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
    rows = zlib.compress(bytes([0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12]))
    dictionary = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, b"preset dictionary")
    with_dict = dictionary.compress(bytes(14)) + dictionary.flush()
    cases = {
        "text_2gib": sig + ihdr + declared(b"tEXt", 0x7FFFFFFF, b"k\0v") + chunk(b"IDAT", rows) + chunk(b"IEND", b""),
        "text_above_2pow31": sig + ihdr + declared(b"tEXt", 0xFFFFFFF0, b"k\0v") + chunk(b"IEND", b""),
        "idat_above_2pow31": sig + ihdr + declared(b"IDAT", 0x80000000, rows) + chunk(b"IEND", b""),
        "second_idat_huge": sig + ihdr + chunk(b"IDAT", rows[:5]) + declared(b"IDAT", 0xFFFFFFFF, rows[5:]),
        "idat_past_end": sig + ihdr + declared(b"IDAT", 100000, rows),
        "width_2pow31": sig + chunk(b"IHDR", struct.pack(">IIBBBBB", 0x80000000, 2, 8, 2, 0, 0, 0)) + chunk(b"IDAT", rows),
        "at_cap_tiny_data": sig + chunk(b"IHDR", struct.pack(">IIBBBBB", 16384, 16384, 8, 0, 0, 0, 0)) + chunk(b"IDAT", bytes(200)),
        "rgba16_wide_row": sig + chunk(b"IHDR", struct.pack(">IIBBBBB", 1 << 28, 1, 16, 6, 0, 0, 0)) + chunk(b"IDAT", rows),
        "preset_dictionary": sig + ihdr + chunk(b"IDAT", with_dict) + chunk(b"IEND", b""),
        "zlib_ends_early": sig + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 9, 8, 2, 0, 0, 0)) + chunk(b"IDAT", rows + bytes(40)),
        "zero_length_idats": sig + ihdr + chunk(b"IDAT", b"") + chunk(b"IDAT", rows[:3]) + chunk(b"IDAT", b"") + chunk(b"IDAT", rows[3:]),
    }
    for name, data in cases.items():
        for option in (0, 1):
            with open(os.path.join(out, "%s_%d.png" % (name, option)), "wb") as f:
                f.write(data + bytes([option]))


if __name__ == "__main__":
    main()
