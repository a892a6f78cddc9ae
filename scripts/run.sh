#!/usr/bin/env bash
# Builds Vitrane and starts the window. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DVITRANE_TESTS=OFF -DVITRANE_BENCH=OFF >/dev/null
cmake --build build/run -j"$(nproc)" --target vitrane
exec build/run/app/vitrane "$@"
