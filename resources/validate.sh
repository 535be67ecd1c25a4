#!/bin/sh
# validate.sh DESKTOP-FILE METAINFO-FILE: both files as the desktop's tools read them.
# Ends with 77 (skipped) when a validator is not installed.
set -u
for tool in desktop-file-validate appstreamcli; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (Debian packages desktop-file-utils, appstream): skipped"
        exit 77
    fi
done
status=0
desktop-file-validate "$1" || status=1
# The program takes no files or addresses: a field code would hand them over as options, which
# the program refuses with a warning.
if grep -q '^Exec=.*%[fFuUdDnNickvm]' "$1"; then
    echo "$1: Exec passes files or addresses, which the program does not take"
    status=1
fi
appstreamcli validate --no-net "$2" || status=1
exit $status
