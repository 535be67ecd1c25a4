#!/usr/bin/env bash
# scripts/run's choice of catalogue: the live one when a source answers, the sample (with one line
# that says so) when none does, and --live or --sample whatever the sources do. A stand-in program
# reports what it was given, so no window opens; emulators stand in for sources that answer, and
# for one that takes a connection and never answers.
# Usage: run-choice.sh SOURCE_ROOT CATALOGUE_BIN
set -uo pipefail
root=$1
catalogue=$2
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 77; }
# shellcheck source=/dev/null
source "$root/scripts/common.sh"
# shellcheck disable=SC2034 # jkt_start_catalogue starts it
JKT_CATALOGUE_BIN=$catalogue

work=$(mktemp -d)
standins=()
cleanup() {
    local pid
    for pid in "${standins[@]}"; do jkt_stop_process "$pid"; done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL ($case): $*" >&2
    failures=$((failures + 1))
}

# The stand-in program: writes the catalogue it was pointed at and its arguments, and given an
# address, asks it for a search as the program would.
cat >"$work/program" <<'PROGRAM'
#!/usr/bin/env bash
printf 'service=%s\nargs=%s\n' "${JACKETEER_SERVICE_URL:-}" "$*" >"$JKT_TEST_REPORT"
case "${JACKETEER_SERVICE_URL:-}" in
http*)
    url=${JACKETEER_SERVICE_URL//\{locale\}/amazon.com}
    curl --silent --max-time 30 "$url?Service=AWSECommerceService&Operation=ItemSearch&SearchIndex=Music&Keywords=love&ItemPage=1&Version=2005-10-05&ResponseGroup=Small,Images&SubscriptionId=${JACKETEER_SUBSCRIPTION_ID:-}" \
        >"$JKT_TEST_REPORT.answer"
    ;;
esac
exit 7
PROGRAM
chmod +x "$work/program"

# standin LOG [emulator flags]: an emulator on a free loopback port; its base address in $base.
standin() {
    local log=$1
    shift
    jkt_start_catalogue "$log" "$@" >/dev/null || exit 1
    standins+=("$JKT_CATALOGUE_PID")
    JKT_CATALOGUE_PID=""
    base=${JACKETEER_SERVICE_URL%%/\{locale\}*}
    unset JACKETEER_SERVICE_URL JACKETEER_SUBSCRIPTION_ID
}
standin "$work/answering.log"
answering=$base
standin "$work/silent.log" --latency 600000
# Its searches wait; its other addresses answer at once.
silent=$base/amazon.com/onca/xml
closed=http://127.0.0.1:1

# run CASE ITUNES DEEZER MUSICBRAINZ [scripts/run arguments]: runs scripts/run with these source
# addresses; leaves its status, its standard error and what the program was given.
run() {
    case=$1
    local report="$work/$case.report"
    rm -f "$report" "$report.answer"
    JACKETEER_ITUNES_URL=$2 JACKETEER_DEEZER_URL=$3 JACKETEER_MUSICBRAINZ_URL=$4 \
        JKT_RUN_PROGRAM="$work/program" JKT_RUN_CATALOGUE="$catalogue" JKT_RUN_LOG="$work/$case.log" \
        JKT_TEST_REPORT="$report" \
        "$root/scripts/run" "${@:5}" --jkt-keywords=love >"$work/$case.out" 2>"$work/$case.err"
    status=$?
    errors=$(cat "$work/$case.err")
    service=$(sed -n 's/^service=//p' "$report" 2>/dev/null)
    [ "$status" = 7 ] || fail "the program's status 7 came out as $status (stderr: $errors)"
    [ "$(sed -n 's/^args=//p' "$report" 2>/dev/null)" = "--jkt-keywords=love" ] ||
        fail "the program was not given its options"
}

expect_live() {
    [ "$service" = live ] || fail "the program was pointed at '$service', not the live catalogue"
}

expect_sample() {
    case "$service" in
    http://127.0.0.1:*/\{locale\}/onca/xml) ;;
    *) fail "the program was pointed at '$service', not the emulator" ;;
    esac
    grep -q '<TotalResults>[1-9]' "$work/$case.report.answer" 2>/dev/null ||
        fail "the emulator it was given did not find anything"
}

expect_no_line() {
    [ -z "$errors" ] || fail "it said: $errors"
}

run "one source answers" "$closed" "$answering" "$closed"
expect_live
expect_no_line

run "none answers" "$closed" "$silent" "$closed"
expect_sample
if [ "$(printf '%s\n' "$errors" | wc -l)" != 1 ] || ! grep -q -- '--live' <<<"$errors" ||
    ! grep -q -- '--sample' <<<"$errors" || ! grep -q 'sample catalogue' <<<"$errors"; then
    fail "not one line naming the sample, --live and --sample: $errors"
fi

run "--sample while they answer" "$answering" "$answering" "$answering" --sample
expect_sample
expect_no_line

run "--live while none answers" "$closed" "$closed" "$closed" --live
expect_live
expect_no_line

[ "$failures" = 0 ] || exit 1
echo "scripts/run chose as expected in every case"
