#!/usr/bin/env bash
# Figures, not a test: runs vitrane-batch over crafted hostile files and prints, for each case,
# the wall time, the peak resident memory (GNU time) and the exit status with the last message.
# Usage: scripts/hostile.sh [--quick] [BATCH_BINARY]
#   --quick  leaves out the 16384 x 16384 memory-at-the-cap cases (a minute or more each, 2.3 GB
#            of memory, and an 805 MB input file in the temporary folder)
# Builds build/dev/cli/vitrane-batch when no binary is named. Cases are generated into a
# temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
if [ "${1:-}" = --quick ]; then quick=1; shift; fi
batch=${1:-build/dev/cli/vitrane-batch}
if [ $# -eq 0 ]; then
  cmake --preset dev >/dev/null
  nice -n 5 cmake --build --preset dev -j2 --target vitrane-batch >/dev/null
fi
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }
limit=${HOSTILE_TIMEOUT:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Debian's python3 carries Pillow (python3-pil); another python3 first on PATH may not.
/usr/bin/python3 - "$work" "$quick" <<'PY'
import io, os, struct, sys, zlib
from PIL import Image

out, quick = sys.argv[1], sys.argv[2] == "1"

def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def png(w, h, rows, trailer=b""):
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    return b"\x89PNG\r\n\x1a\n" + ihdr + chunk(b"IDAT", zlib.compress(rows)) + trailer + chunk(b"IEND", b"")

small_rows = b"".join(b"\0" + bytes(range(24)) for _ in range(8))
for n in (100_000, 400_000):
    put("png_chunk_flood_%dk.png" % (n // 1000), png(8, 8, small_rows, chunk(b"tEXt", b"") * n))

def jpeg(size, **kw):
    b = io.BytesIO()
    Image.new("L" if kw.pop("gray", False) else "RGB", size, (90)).save(b, "JPEG", **kw)
    return bytearray(b.getvalue())

def segments(data):
    i, found = 2, []
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        found.append((marker, i))
        if marker == 0xDA:
            break
        i += 2 + length
    return found

def resized(data, w, h):
    for marker, at in segments(data):
        if marker in (0xC0, 0xC2):
            data[at + 5:at + 9] = struct.pack(">HH", h, w)
    return data

def scan_offsets(data):
    return [i for i in range(len(data) - 1) if data[i] == 0xFF and data[i + 1] == 0xDA]

def scan_bomb(w, h, scans, gray=False):
    data = resized(jpeg((16, 16), progressive=True, gray=gray, subsampling=2), w, h)
    offsets = scan_offsets(data)
    last = bytes(data[offsets[-1]:-2])
    body = bytes(data[:-2])
    while len(scan_offsets(body)) < scans:
        body += last
    return body + b"\xff\xd9"

put("jpeg_scan_bomb_420_16384.jpg", scan_bomb(16384, 16384, 499))
# The heaviest streams still accepted: the common progression plus repeated scans, just under
# the work budget, decoded whole.
put("jpeg_heaviest_420_16384.jpg", scan_bomb(16384, 16384, 17))
put("jpeg_heaviest_gray_16384.jpg", scan_bomb(16384, 16384, 16, gray=True))
put("jpeg_scan_bomb_gray_16384.jpg", scan_bomb(16384, 16384, 499, gray=True))
put("jpeg_scan_bomb_420_8192.jpg", scan_bomb(8192, 8192, 499))
put("jpeg_444_progressive_16384.jpg", bytes(resized(jpeg((16, 16), progressive=True, subsampling=0), 16384, 16384)))
put("jpeg_65535.jpg", bytes(resized(jpeg((16, 16)), 65535, 65535)))
put("jpeg_65500.jpg", bytes(resized(jpeg((16, 16)), 65500, 65500)))

def bmp(w, h, bits, pixels, comp=0, palette=(), header=40, offset=None):
    entry = 3 if header == 12 else 4
    pal = b"".join(bytes((b, g, r)) + b"\0" * (entry - 3) for r, g, b in palette)
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, w, h, 1, bits, comp, len(pixels), 2835, 2835,
                           len(palette), 0).ljust(header, b"\0")
    start = 14 + len(info) + len(pal)
    return (b"BM" + struct.pack("<IHHI", start + len(pixels), 0, 0, start if offset is None else offset)
            + info + pal + pixels)

gray2 = [(0, 0, 0), (255, 255, 255)]
put("bmp32_16384_118_bytes.bmp", bmp(16384, 16384, 32, b"\0" * 64))
put("bmp24_16384_short.bmp", bmp(16384, 16384, 24, b"\0" * 64))
put("bmp16_16384_short.bmp", bmp(16384, 16384, 16, b"\0" * 64))
put("bmp1_16384_short.bmp", bmp(16384, 16384, 1, b"\0" * 64, palette=gray2))
put("bmp24_64_one_byte.bmp", bmp(64, 64, 24, b"\x7f"))
put("bmp24_old_header_short.bmp", bmp(640, 640, 24, b"\1" * 10, header=12))
put("bmp_offset_past_end.bmp", bmp(2, 2, 24, b"\0" * 16, offset=1 << 20))
put("bmp_rle8_1k_16384.bmp", bmp(16384, 16384, 8, bytes([0, 2, 255, 255]) * 256, comp=1, palette=gray2))
put("bmp_rle8_ends_early.bmp", bmp(640, 480, 8, bytes([200, 1, 0, 0, 9]), comp=1, palette=gray2))
put("bmp24_header56_8_colours.bmp", bmp(64, 64, 24, b"\x80" * (64 * 64 * 3), header=56,
                                        palette=[(i, i, i) for i in range(8)]))
for name, data in (("empty.png", b""), ("signature_only.png", b"\x89PNG\r\n\x1a\n")):
    put(name, data)

if not quick:
    # A 16384 x 16384 picture of noise (stored, not compressed: 805 MB), so the writers hold
    # outputs of a realistic size (PNG about 400 MB, JPG about 240 MB).
    import random
    w = h = 16384
    block = random.Random(1).randbytes(w * 3 * 64)
    z = zlib.compressobj(0)
    parts = []
    for y in range(h):
        at = (y * 7919 * 3) % (len(block) - w * 3)
        parts.append(z.compress(b"\0" + block[at:at + w * 3]))
    parts.append(z.flush())
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    with open(os.path.join(out, "cap_16384.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + ihdr)
        f.write(chunk(b"IDAT", b"".join(parts)))
        f.write(chunk(b"IEND", b""))
PY
mkfifo "$work/fifo.png"

run() {  # name, then the arguments to vitrane-batch; $case_limit overrides the timeout
  local name=$1; shift
  local limit=${case_limit:-$limit}
  local log="$work/log" timing="$work/time"
  local status=0
  timeout "$limit" /usr/bin/time -o "$timing" -f '%e %M' "$batch" "$@" >"$log" 2>&1 || status=$?
  local secs=timeout kb=0
  if [ -s "$timing" ] && [ "$(wc -l <"$timing")" -ge 1 ]; then
    read -r secs kb < <(tail -n 1 "$timing") || true
  fi
  [ "$status" -eq 124 ] && secs=">$limit"
  local msg
  msg=$({ grep -v '^Command exited' "$log" || true; } | tail -n 1 | sed "s|$work/||g" | cut -c1-120)
  printf '%-32s %8s s %6s MB  exit %-3s %s\n' "$name" "$secs" "$((kb / 1024))" "$status" "$msg"
  rm -f "$timing"
}

printf '%-32s %10s %9s  %-8s %s\n' case time peak status message
for f in "$work"/*.png "$work"/*.jpg "$work"/*.bmp; do
  base=$(basename "$f")
  case $base in cap_16384.png|fifo.png) continue ;; esac
  # A 1 x 1 result: the case is the reading, and no output is left large.
  run "$base" --width 1 --height 1 "$f" "$work/out_${base%.*}.png"
done
case_limit=10 run "fifo.png (no writer)" "$work/fifo.png" "$work/out_fifo.png"
if [ "$quick" -eq 0 ]; then
  for fmt in bmp png jpg; do
    run "cap_16384.png -> $fmt at 100 %" "$work/cap_16384.png" "$work/out_cap.$fmt"
    rm -f "$work/out_cap.$fmt"
  done
fi
