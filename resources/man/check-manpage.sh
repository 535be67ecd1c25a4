#!/bin/sh
# check-manpage.sh PAGE PROGRAM: the page renders without a warning, and every option that the
# program's --help lists is described in it.
# Ends with 77 (skipped) when man is not installed.
set -u
page=$1 program=$2
if ! command -v man >/dev/null 2>&1; then
    echo "man is not installed (Debian package man-db): skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
# As lintian renders it: any message from groff is a fault of the page.
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
    >/dev/null 2>"$work/warnings"
if [ -s "$work/warnings" ]; then
    echo "$page: rendering warns:"
    cat "$work/warnings"
    status=1
fi

LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null >"$work/text"
"$program" --help >"$work/help" || { echo "$program --help failed"; exit 1; }
# Options are written --name (jacketeer's --jkt-name=); a typed hyphen instead of \- in the page
# renders as another character and is caught here too.
grep -o -- '--[a-z][a-z-]*' "$work/help" | sort -u >"$work/options"
[ -s "$work/options" ] || { echo "$program --help lists no option"; exit 1; }
while read -r option; do
    if ! grep -q -- "$option" "$work/text"; then
        echo "$page does not describe $option"
        status=1
    fi
done <"$work/options"
[ "$status" -eq 0 ] && echo "$page: renders cleanly and describes $(wc -l <"$work/options") options"
exit $status
