#!/usr/bin/env bash
# Builds a Release configuration and makes the Debian package
# build/package/vitrane_<version>_<arch>.deb. Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
umask 022
# Dates inside the package (the changelog's) follow the last commit, so a rebuild of the same
# sources gives the same contents.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
# Debian's hardening flags (stack protector, fortified calls, read-only relocations bound at
# start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVITRANE_TESTS=OFF -DVITRANE_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build/release -j"$(nproc)"
rm -rf build/package
cpack --config build/release/CPackConfig.cmake -B build/package
rm -rf build/package/_CPack_Packages
ls build/package/*.deb
