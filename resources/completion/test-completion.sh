#!/usr/bin/env bash
# test-completion.sh COMPLETION-FILE: what the completion offers for a line typed so far.
set -u
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/covers"
touch "$work/covers/night.jpg" "$work/covers/nightfall.png"

failures=0
# expect WORDBREAKS LINE EXPECTED...: completes LINE (cursor at its end) and compares the offers.
expect() {
    local breaks=$1 line=$2
    shift 2
    COMP_WORDBREAKS=$breaks COMP_LINE=$line COMP_POINT=${#line}
    COMP_WORDS=() COMP_CWORD=0
    COMPREPLY=()
    _jacketeer
    local got expected
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    expected=$(printf '%s\n' "$@" | sort)
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line' (word breaks '$breaks')"
        echo "  expected: $(echo "$expected" | tr '\n' ' ')"
        echo "  got:      $(echo "$got" | tr '\n' ' ')"
        failures=$((failures + 1))
    fi
}

default=$' \t\n"\'><=;|&(:'
nobreak=$' \t\n"\'><;|&(:'
all_options=(--jkt-keywords= --jkt-index= --jkt-server= --jkt-size= --jkt-degrade= --jkt-filename=
             --jkt-pagelimit= --jkt-silent= --jkt-library= --jkt-embed= --jkt-dry-run=)

expect "$default" "jacketeer --" "${all_options[@]}" --help --version
expect "$default" "jacketeer --jkt-" "${all_options[@]}"
expect "$default" "jacketeer --jkt-s" --jkt-server= --jkt-size= --jkt-silent=
# Only as the sole argument does the program take --help and --version.
expect "$default" "jacketeer --jkt-index=DVD --" "${all_options[@]}"
# After a value with blanks, the next option is completed.
expect "$default" "jacketeer --jkt-keywords=night music --jkt-in" --jkt-index=
# "=" breaks the word: bash replaces only the value.
expect "$default" "jacketeer --jkt-index=" DVD Music Software
expect "$default" "jacketeer --jkt-server=amazon.co." amazon.co.jp amazon.co.uk
expect "$default" "jacketeer --jkt-size=m" Medium
expect "$default" "jacketeer --jkt-silent=t" True
expect "$default" "jacketeer --jkt-d" --jkt-degrade= --jkt-dry-run=
expect "$default" "jacketeer --jkt-embed=" 0 1 True False
expect "$default" "jacketeer --jkt-dry-run=f" False
expect "$default" "jacketeer --jkt-server=amazon.xx"
expect "$default" "jacketeer --jkt-keywords="
expect "$default" "jacketeer --jkt-pagelimit=1"
expect "$default" "jacketeer --jkt-filename=$work/covers/ni" "$work/covers/night.jpg" "$work/covers/nightfall.png"
expect "$default" "jacketeer --jkt-filename=$work/cov" "$work/covers/"
# A library is a folder: its files are not offered.
expect "$default" "jacketeer --jkt-library=$work/covers/ni"
expect "$default" "jacketeer --jkt-library=$work/co" "$work/covers/"
# Without "=" among the word breaks, the whole option is replaced.
expect "$nobreak" "jacketeer --jkt-index=M" --jkt-index=Music
expect "$nobreak" "jacketeer --jkt-server=amazon.d" --jkt-server=amazon.de
expect "$nobreak" "jacketeer --jkt-filename=$work/covers/nightf" "--jkt-filename=$work/covers/nightfall.png"
expect "$nobreak" "jacketeer --jkt-library=$work/cov" "--jkt-library=$work/covers/"

if complete -p jacketeer >/dev/null 2>&1; then :; else
    echo "FAIL: the completion is not registered for jacketeer"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "All completions as expected"
exit $((failures > 0))
