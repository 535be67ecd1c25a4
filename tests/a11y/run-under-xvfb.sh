#!/bin/sh
# run-under-xvfb.sh PROGRAM CATALOGUE: runs the accessibility check on a display and a D-Bus session
# of its own (Xvfb, dbus-run-session), so it needs neither from its caller.
# Ends with 77 (skipped) when a tool it needs is not installed.
set -u
here=$(dirname "$0")
for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (Debian packages xvfb, dbus, at-spi2-core): skipped"
        exit 77
    fi
done
# Debian's Python, which python3-pyatspi belongs to, whatever python3 the PATH finds first.
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "pyatspi is not installed (Debian package python3-pyatspi): skipped"
    exit 77
fi

work=$(mktemp -d)
xvfb=""
stop_xvfb() {
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null
    [ -z "$xvfb" ] || wait "$xvfb" 2>/dev/null
    xvfb=""
}
trap 'stop_xvfb; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# run_once ATTEMPT PROGRAM CATALOGUE: the check on a display and a session bus of their own.
run_once() {
    attempt=$1
    shift
    # -displayfd picks a free display number and writes it once the server accepts connections.
    # -noreset: an X server resets when its last client leaves and refuses connections meanwhile; the
    # accessibility bus's helpers come and go on the display just before the program connects.
    : >"$work/display$attempt"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display$attempt" 2>"$work/xvfb.log" &
    xvfb=$!
    tries=0
    while [ -z "$(tr -dc '0-9' <"$work/display$attempt")" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
            cat "$work/xvfb.log"
            echo "Xvfb did not start"
            return 1
        fi
        sleep 0.1
    done
    DISPLAY=:$(tr -dc '0-9' <"$work/display$attempt")
    export DISPLAY
    # The accessibility bus puts its socket in the runtime folder.
    mkdir -m 700 "$work/runtime$attempt"
    XDG_RUNTIME_DIR=$work/runtime$attempt
    export XDG_RUNTIME_DIR
    dbus-run-session -- /usr/bin/python3 "$here/tst_accessibility.py" "$@"
    status=$?
    stop_xvfb
    return $status
}

unset WAYLAND_DISPLAY QT_QPA_PLATFORM
run_once 1 "$@"
status=$?
# 75: the program ended before it reached the accessibility bus. A display lost to another
# process on this machine does that too (seen as "could not connect to display" at the program's
# start, now and then, on a loaded machine), so it gets two more tries, each on a new display.
attempt=1
while [ "$status" -eq 75 ] && [ "$attempt" -lt 3 ]; do
    attempt=$((attempt + 1))
    echo "Trying once more on a new display"
    run_once "$attempt" "$@"
    status=$?
done
exit $status
