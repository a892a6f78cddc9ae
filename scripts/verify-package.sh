#!/usr/bin/env bash
# Checks the Debian package as a user would meet it: installs it with apt into a fresh Debian 12
# chroot, runs vitrane-batch on a picture, starts the window (offscreen, then under Xvfb with a
# screenshot), looks for the desktop entry, icon and manual pages where a desktop and man look,
# removes it with apt and checks that nothing is left; then runs lintian on the package.
# Needs root and the network, so CI does not run it.
# Usage: scripts/verify-package.sh [PACKAGE.deb]
#   VITRANE_CHROOT_DIR  where the pristine Debian 12 tree is kept and copied (default build/chroot)
#   VITRANE_NO_RECOMMENDS=1  install without recommended packages, which shows that the package's
#                        own dependencies are enough
# The screenshot and the pictures go to build/verify/.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:-$(ls -t build/package/vitrane_*.deb | head -n 1)}
deb=$(realpath "$deb")
dir=${VITRANE_CHROOT_DIR:-build/chroot}
mkdir -p "$dir" build/verify
dir=$(realpath "$dir")
out=$(realpath build/verify)
base=$dir/base
root=$dir/run

# Debian's own python3 with Pillow draws and checks the pictures.
for p in debootstrap lintian python3-pil; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p"
done
if [ ! -x "$base/usr/bin/apt-get" ]; then
    rm -rf "$base"
    debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian
fi

cleanup() {
    for m in dev/pts proc; do mountpoint -q "$root/$m" && umount "$root/$m"; done
    return 0
}
trap cleanup EXIT
cleanup
rm -rf "$root"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t devpts devpts "$root/dev/pts"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
apt_get() { in_root env DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@"; }
step() { echo; echo "== $*"; }
fail() { echo "FAILED: $*"; exit 1; }

step "install $(basename "$deb") with apt"
apt_get update >/dev/null
in_root dpkg-query -W -f='${Package}\n' | sort >"$out/packages-before"
cp "$deb" "$root/tmp/"
extra=()
[ "${VITRANE_NO_RECOMMENDS:-0}" = 1 ] && extra+=(--no-install-recommends)
apt_get install "${extra[@]}" "/tmp/$(basename "$deb")" >"$out/apt-install.log"
in_root dpkg-query -W -f='${Package}\n' | sort >"$out/packages-installed"
comm -13 "$out/packages-before" "$out/packages-installed" >"$out/packages-pulled"
echo "apt added $(wc -l <"$out/packages-pulled") packages; Depends: $(in_root dpkg-query -W -f='${Depends}' vitrane)"
in_root dpkg -L vitrane | sort >"$out/dpkg-L"
sed 's/^/  /' "$out/dpkg-L"

step "every shared library and Qt plugin the programs load resolves"
# The platform plugins are loaded at run time, so the dependencies from linking cannot see them.
for f in /usr/bin/vitrane /usr/bin/vitrane-batch \
         /usr/lib/*/qt6/plugins/platforms/libqxcb.so /usr/lib/*/qt6/plugins/platforms/libqoffscreen.so; do
    in_root sh -c "ls $f" >/dev/null 2>&1 || fail "$f missing"
    if in_root sh -c "ldd $f" | grep 'not found'; then fail "$f has unresolved libraries"; fi
done
# Qt's own dialogs speak Japanese only with Qt's translation where Qt looks for it.
in_root sh -c 'ls /usr/share/qt6/translations/qtbase_ja.qm'
echo ok

step "vitrane-batch on a picture"
/usr/bin/python3 - "$root/tmp" <<'PY'
import sys
from PIL import Image
# A red 8x8 figure on a magenta key, 16x16, under a name with a space and Japanese letters.
im = Image.new("RGB", (16, 16), (255, 0, 255))
for y in range(4, 12):
    for x in range(4, 12):
        im.putpixel((x, y), (200, 30, 30))
im.save(sys.argv[1] + "/スプライト 1.png")
PY
in_root vitrane-batch -t FF00FF -b FFFFFF -p 50 "/tmp/スプライト 1.png" /tmp/half.png
in_root mkdir -p "/tmp/小さい"
in_root vitrane-batch --width 4 "/tmp/スプライト 1.png" --out-dir "/tmp/小さい" --format bmp
/usr/bin/python3 - "$root/tmp" <<'PY'
import sys
from PIL import Image
half = Image.open(sys.argv[1] + "/half.png").convert("RGB")
small = Image.open(sys.argv[1] + "/小さい/スプライト 1.bmp").convert("RGB")
assert half.size == (8, 8), half.size
assert half.getpixel((0, 0)) == (255, 255, 255), half.getpixel((0, 0))
assert half.getpixel((4, 4)) == (200, 30, 30), half.getpixel((4, 4))
assert small.size == (4, 4), small.size
print("half.png 8x8 and スプライト 1.bmp 4x4 as expected")
PY
cp "$root/tmp/half.png" "$out/"
in_root vitrane-batch --version

step "window under QT_QPA_PLATFORM=offscreen"
in_root sh -c 'QT_QPA_PLATFORM=offscreen vitrane "/tmp/スプライト 1.png" >/tmp/window.log 2>&1 & pid=$!;
    sleep 5; kill -0 $pid || { cat /tmp/window.log; exit 1; }; kill $pid; wait $pid; true'
echo "running after 5 s"

step "manual pages and desktop entry where man and a desktop look"
apt_get install man-db xvfb desktop-file-utils >"$out/apt-tools.log"
for page in vitrane vitrane-batch; do
    in_root man -w "$page"
    in_root env MANWIDTH=80 man "$page" 2>&1 | grep -q '^NAME' || fail "man $page"
done
in_root sh -c 'test -f /usr/share/applications/vitrane.desktop'
in_root desktop-file-validate /usr/share/applications/vitrane.desktop
in_root grep -E '^(Exec|Icon|MimeType)=' /usr/share/applications/vitrane.desktop
in_root update-desktop-database /usr/share/applications
in_root grep vitrane.desktop /usr/share/applications/mimeinfo.cache
in_root sh -c 'ls /usr/share/icons/hicolor/*/apps/vitrane.*'

step "window under Xvfb, screenshot"
in_root sh -c 'mkdir -p /tmp/fb; Xvfb :7 -screen 0 800x560x24 -fbdir /tmp/fb -nolisten tcp >/tmp/xvfb.log 2>&1 & x=$!;
    sleep 2; DISPLAY=:7 vitrane "/tmp/スプライト 1.png" >/tmp/window.log 2>&1 & pid=$!;
    sleep 6; kill -0 $pid || { cat /tmp/window.log; kill $x; exit 1; };
    cp /tmp/fb/Xvfb_screen0 /tmp/screen.xwd; kill $pid; kill $x; wait; true'
/usr/bin/python3 - "$root/tmp/screen.xwd" "$out/window.png" <<'PY'
import struct, sys
from PIL import Image
data = open(sys.argv[1], "rb").read()
h = struct.unpack(">25I", data[:100])
size, width, height, order, bpp, stride, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
assert bpp == 32, bpp
pixels = data[size + 12 * ncolors:][: stride * height]
im = Image.frombuffer("RGB", (width, height), pixels, "raw", "BGRX" if order == 0 else "XRGB", stride, 1)
im.save(sys.argv[2])
colours = len(im.getcolors(1 << 20) or [])
assert colours > 10, "the screen is nearly blank: %d colours" % colours
print("%s: %dx%d, %d colours" % (sys.argv[2], width, height, colours))
PY

step "remove with apt; nothing left behind"
apt_get remove vitrane >"$out/apt-remove.log"
left=0
while read -r f; do
    if [ -f "$root$f" ] || [ -L "$root$f" ]; then echo "left: $f"; left=1; fi
    if [ -d "$root$f" ] && ! in_root dpkg -S "$f" >/dev/null 2>&1; then
        echo "left: $f/ (owned by no package)"; left=1
    fi
done <"$out/dpkg-L"
[ $left -eq 0 ] || fail "files left behind"
in_root dpkg-query -W -f='${Status}\n' vitrane 2>/dev/null | grep -q 'not-installed' ||
    ! in_root dpkg-query -W vitrane >/dev/null 2>&1 || fail "dpkg still knows vitrane"
echo "every file of the package is gone"
apt_get autoremove --purge >>"$out/apt-remove.log"
echo "apt autoremove: $(grep -c '^Removing' "$out/apt-remove.log") packages removed in all"

step "lintian"
lintian --info --display-info --pedantic --fail-on error,warning "$deb"
echo "lintian: no errors or warnings"
