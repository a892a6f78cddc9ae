#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs them over their seed corpora.
# Usage: scripts/fuzz.sh [ci|SECONDS] [TARGET...]
#   ci       about a minute in all per target, as CI runs it
#   SECONDS  run each named target (default: all) that long
# Seeds live in fuzz/corpus/<name>/ (committed); what a run finds goes to build/fuzz/corpus/<name>/.
# Crashes are written to build/fuzz/findings/<name>/; copy each into fuzz/regressions/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-ci}
shift || true
seconds=60
[ "$mode" != ci ] && seconds=$mode
scripts/deps.sh test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in build/fuzz/fuzz/*_fuzz; do [ -x "$bin" ] && targets+=("$(basename "$bin" _fuzz)"); done
fi
status=0
for name in "${targets[@]}"; do
  bin=build/fuzz/fuzz/${name}_fuzz
  work=build/fuzz/corpus/$name
  findings=build/fuzz/findings/$name
  mkdir -p "$work" "$findings"
  # An input that runs longer than this is reported as a finding. The JPEG target's pictures are
  # small enough that a few seconds means the codec's work is not bounded.
  timeout=10
  [ "$name" = jpeg_read ] && timeout=5
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout="$timeout" -artifact_prefix="$findings/" -print_final_stats=1)
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && seeds+=("fuzz/regressions/$name")
  echo "== fuzzing $name for ${seconds}s"
  log=build/fuzz/$name.log
  "$bin" "${args[@]}" "$work" "${seeds[@]}" >"$log" 2>&1 || { status=1; echo "!! $name found a problem:"; }
  tail -n 20 "$log"
done
exit $status
