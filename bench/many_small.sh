#!/usr/bin/env bash
# The everyday work: a folder of 200 sprites of 64x64 on a key ground (made with a fixed seed)
# reduced to 50 % by vitrane-batch over the whole folder, beside ImageMagick's mogrify over the
# folder and a Pillow loop in one Python process, timed with hyperfine. Every run writes into
# an emptied folder (new files); a second vitrane-batch entry replaces existing outputs, which
# costs one fsync per file. With strace installed it also prints vitrane-batch's system calls.
# Usage: bench/many_small.sh [BUILD_DIR]   (default build/bench; installs imagemagick,
#        hyperfine, python3-pil and strace when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
bash scripts/deps.sh only imagemagick hyperfine python3-pil strace
if [ ! -x "$build/cli/vitrane-batch" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j"$(nproc)" --target vitrane-batch
fi
batch=$(realpath "$build/cli/vitrane-batch")
work=$(realpath -m "${VITRANE_BENCH_DATA:-$build/many-small-data}")
mkdir -p "$work/sprites"
if [ ! -f "$work/sprites/sprite199.png" ]; then
  /usr/bin/python3 - "$work/sprites" <<'PY'
import random, sys
from PIL import Image, ImageDraw
random.seed(14)
for i in range(200):
    im = Image.new("RGB", (64, 64), (0, 255, 0))
    d = ImageDraw.Draw(im)
    for _ in range(random.randint(3, 8)):
        x0, y0 = random.randint(4, 40), random.randint(4, 40)
        box = (x0, y0, x0 + random.randint(6, 20), y0 + random.randint(6, 20))
        colour = tuple(random.randint(0, 255) for _ in range(3))
        (d.ellipse if random.random() < 0.5 else d.rectangle)(box, fill=colour)
    im.save(f"{sys.argv[1]}/sprite{i:03d}.png")
PY
fi
mogrify=$(command -v mogrify-im6.q16 || command -v mogrify)
cd "$work"
cat > pillow_loop.py <<'PY'
import glob, os
from PIL import Image
for name in sorted(glob.glob("sprites/*.png")):
    with Image.open(name) as im:
        im.resize((im.width // 2, im.height // 2), Image.BOX).save("out_pillow/" + os.path.basename(name))
PY
mkdir -p out_replace
"$batch" -q -p 50 sprites/*.png --out-dir out_replace
hyperfine --warmup 2 --runs 15 --export-json many_small.json \
  --prepare 'rm -rf out_vitrane && mkdir out_vitrane' \
  --prepare 'true' \
  --prepare 'rm -rf out_mogrify && mkdir out_mogrify' \
  --prepare 'rm -rf out_pillow && mkdir out_pillow' \
  -n vitrane "$batch -q -p 50 sprites/*.png --out-dir out_vitrane" \
  -n 'vitrane replacing' "$batch -q -p 50 sprites/*.png --out-dir out_replace" \
  -n mogrify "$mogrify -path out_mogrify -resize 50% sprites/*.png" \
  -n pillow "/usr/bin/python3 pillow_loop.py"
/usr/bin/python3 - many_small.json <<'PY'
import json, sys
means = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
peer = min(("mogrify", "pillow"), key=lambda n: means[n])
for name in ("vitrane", "vitrane replacing"):
    print(f"{name} / {peer} (the fastest peer): {means[name] / means[peer]:.2f} x the time")
PY
if command -v strace >/dev/null; then
  rm -rf out_strace && mkdir out_strace
  echo "vitrane-batch system calls over the folder, new outputs (strace -c -f):"
  strace -c -f -o strace.txt "$batch" -q -p 50 sprites/*.png --out-dir out_strace
  head -n 14 strace.txt
  tail -n 1 strace.txt
fi
