#!/usr/bin/env bash
# Installs the Debian 12 packages Vitrane builds, runs and tests with, when any is missing.
# Usage: scripts/deps.sh [run|test|package]   (test adds the oracles and tools the suites call,
# package the tools CPack calls to make the Debian package)
#        scripts/deps.sh only PACKAGE...       (just these, for the benchmark scripts' peers)
set -euo pipefail
want=(cmake make g++ pkg-config qt6-base-dev libgl-dev zlib1g-dev libisal-dev libjpeg62-turbo-dev
      fonts-ipafont-gothic qt6-translations-l10n)
mode=${1:-test}
if [ "$mode" = only ]; then
  shift
  want=("$@")
fi
if [ "$mode" = test ]; then
  want+=(googletest libgtest-dev libbenchmark-dev libpng-dev pngcheck python3-pil
         clang clang-format libclang-rt-dev)
fi
if [ "$mode" = package ]; then
  want+=(dpkg-dev file)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
