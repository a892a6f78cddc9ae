#!/bin/sh
# Fails when the options that `vitrane-batch --help` lists and the options the manual page
# describes differ in either direction, or when either text mentions a long option the other
# lacks. Usage: check-options.sh PROGRAM PAGE
set -eu
program=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Option tokens (-x, --long-name) in the text on standard input, one per line, sorted.
tokens() {
    grep -oE '(^|[ ,[|])--?[A-Za-z0-9][-A-Za-z0-9]*' | sed -E 's/^[ ,[|]//' | sort -u
}

"$program" --help >"$work/help"
# The option table: lines that start with blanks and a dash; the description follows the
# first run of two blanks after the option column.
sed -nE 's/^ +(-.*)$/\1/p' "$work/help" | sed -E 's/  .*//' | tokens >"$work/help.options"
tokens <"$work/help" >"$work/help.all"

# The page as plain text: roff's escaped dashes and font changes removed.
sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/\\c$//' "$page" >"$work/page"
# The option items: the line after each .TP inside the OPTIONS section.
awk '/^\.SH /{inside = ($2 == "OPTIONS")} inside && item {print; item = 0} inside && /^\.TP/{item = 1}' \
    "$work/page" | tokens >"$work/page.options"
tokens <"$work/page" | grep -- '^--' >"$work/page.long" || true

status=0
report() {
    if [ -s "$2" ]; then
        echo "$1:"
        sed 's/^/  /' "$2"
        status=1
    fi
}
comm -23 "$work/help.options" "$work/page.options" >"$work/d1"
report "listed by --help but not described in $page" "$work/d1"
comm -13 "$work/help.options" "$work/page.options" >"$work/d2"
report "described in $page but not listed by --help" "$work/d2"
comm -13 "$work/help.options" "$work/help.all" >"$work/d3"
report "mentioned in --help outside its option list" "$work/d3"
comm -13 "$work/page.options" "$work/page.long" >"$work/d4"
report "mentioned in $page but not described there" "$work/d4"
if [ ! -s "$work/help.options" ]; then
    echo "no options found in the output of $program --help"
    status=1
fi
[ $status -eq 0 ] && echo "$(wc -l <"$work/help.options") options agree"
exit $status
