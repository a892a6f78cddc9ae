#!/usr/bin/env bash
# The whole pipeline (decode PNG, reduce by 1/3, encode PNG at zlib's default level, no filter)
# on a 6000x4000 photo-like picture: vitrane-batch beside vips and ImageMagick doing the nearest
# equivalent, timed with hyperfine, peak memory from GNU time.
# Usage: bench/pipeline.sh [BUILD_DIR]   (default build/bench; needs vips, imagemagick,
#        hyperfine, time, python3-pil — installed here when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
bash scripts/deps.sh only libvips-tools imagemagick hyperfine time python3-pil
if [ ! -x "$build/cli/vitrane-batch" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j"$(nproc)" --target vitrane-batch
fi
work=${VITRANE_BENCH_DATA:-$build/pipeline-data}
mkdir -p "$work"
if [ ! -f "$work/photo.png" ]; then
  /usr/bin/python3 - "$work/photo.png" <<'PY'
import sys, random
from PIL import Image, ImageFilter
random.seed(7)
w, h = 6000, 4000
# Smooth detail (a blurred field of random blobs) plus per-pixel noise, like a photograph.
small = Image.effect_noise((w // 40, h // 40), 80).convert("L")
base = Image.merge("RGB", [small, small.rotate(90, expand=False), small.transpose(Image.FLIP_LEFT_RIGHT)])
base = base.resize((w, h), Image.BICUBIC).filter(ImageFilter.GaussianBlur(3))
noise = Image.merge("RGB", [Image.effect_noise((w, h), 12).convert("L")] * 3)
photo = Image.blend(base, noise, 0.25)
photo.save(sys.argv[1], compress_level=6)
PY
fi
im=$(command -v convert-im6.q16 || command -v convert)
src="$work/photo.png"
echo "source: $src ($(stat -c %s "$src") bytes)"
hyperfine --warmup 1 --runs 5 --export-markdown "$work/pipeline.md" --export-json "$work/pipeline.json" \
  -n vitrane "$build/cli/vitrane-batch -q --width 2000 --height 1333 $src $work/out_vitrane.png" \
  -n vips "vips shrink $src $work/out_vips.png[compression=6,filter=none] 3 3" \
  -n imagemagick "$im $src -scale 2000x1333! -define png:compression-level=6 -define png:compression-filter=0 $work/out_im.png"
/usr/bin/python3 - "$work/pipeline.json" <<'PY'
import json, sys
means = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
peer = min(("vips", "imagemagick"), key=lambda n: means[n])
print(f"vitrane / {peer} (the faster peer): {means['vitrane'] / means[peer]:.2f} x the time")
PY
for name in vitrane vips imagemagick; do
  case $name in
    vitrane) cmd=("$build/cli/vitrane-batch" -q --width 2000 --height 1333 "$src" "$work/out_vitrane.png") ;;
    vips) cmd=(vips shrink "$src" "$work/out_vips.png[compression=6,filter=none]" 3 3) ;;
    imagemagick) cmd=("$im" "$src" -scale '2000x1333!' -define png:compression-level=6 -define png:compression-filter=0 "$work/out_im.png") ;;
  esac
  rss=$( { /usr/bin/time -f '%M' "${cmd[@]}" >/dev/null; } 2>&1 | tail -n 1)
  echo "$name peak RSS: $rss KiB ($(/usr/bin/python3 -c "print(round($rss*1024/(6000*4000*3), 2))") x the 24-bit source raster)"
done
