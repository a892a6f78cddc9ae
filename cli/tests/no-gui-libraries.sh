#!/bin/sh
# vitrane-batch runs in scripts and on servers without a display. Every graphical library it
# loads, directly or through another, costs start-up time and resident memory in each of
# thousands of runs, and pulls a desktop's worth of packages onto a headless machine.
# Usage: no-gui-libraries.sh PROGRAM
set -eu
program=$1
libraries=$(ldd "$program") || { echo "ldd cannot list the libraries of $program" >&2; exit 1; }
graphical=$(printf '%s\n' "$libraries" |
  grep -E 'lib(Qt6|X11|xcb|xkbcommon|EGL|GL|OpenGL|icu|fontconfig|freetype|harfbuzz|glib-|dbus-)' ||
  true)
if [ -n "$graphical" ]; then
  echo "$program loads graphical libraries:" >&2
  printf '%s\n' "$graphical" >&2
  exit 1
fi
