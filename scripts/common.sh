# Shared by the scripts: installing what is missing, building, and starting the catalogue emulator.
# shellcheck shell=bash

JKT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JKT_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-image-formats-plugins libxml2-dev
              libcpp-httplib-dev libssl-dev libsqlite3-dev xvfb xauth fonts-dejavu-core libxml2-utils curl
              qt6-svg-dev desktop-file-utils appstream qt6-base-private-dev man-db at-spi2-core
              python3-pyatspi dbus-daemon dpkg-dev lintian file openssl libtag1-dev ffmpeg
              flac lame)
JKT_CATALOGUE_BIN="$JKT_ROOT/build/tools/catalogue-server/jacketeer-catalogue"
JKT_PROGRAM_BIN="$JKT_ROOT/build/app/jacketeer"
# The identifier the emulator started by jkt_start_catalogue accepts, and the program is given.
JKT_LOCAL_SUBSCRIPTION_ID=0TESTSUBSCRIPTION0ID

jkt_install_missing() {
    local missing=() pkg
    for pkg in "${JKT_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; return 1; }
        sudo=sudo
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The everyday build in build/, shared by the scripts: everything, or only the targets named.
# jkt_build_main [TARGET ...]
jkt_build_main() {
    JKT_BUILD_TARGETS="$*" jkt_build "$JKT_ROOT/build" -DJKT_WERROR=ON
}

# What scripts/run needs: the program (with its library) and the catalogue emulator, and any
# further targets named.
jkt_build_program() {
    jkt_build_main jacketeer jacketeer-catalogue "$@"
}

# jkt_build DIR [cmake options...]; builds only the targets in JKT_BUILD_TARGETS when it is set.
jkt_build() {
    local dir=$1
    shift
    cmake -S "$JKT_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    local targets=()
    [ -z "${JKT_BUILD_TARGETS:-}" ] || read -ra targets <<<"--target $JKT_BUILD_TARGETS"
    cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}

# jkt_start_catalogue LOG [emulator flags...]
# Starts the emulator with its sample catalogue on a free loopback port in the background, its
# request log (stdout) going to LOG, and points the program at it through JACKETEER_SERVICE_URL and
# JACKETEER_SUBSCRIPTION_ID. Sets JKT_CATALOGUE_PID; jkt_stop_catalogue ends it.
jkt_start_catalogue() {
    local log=$1
    shift
    : >"$log"
    "$JKT_CATALOGUE_BIN" --port 0 --subscription-id "$JKT_LOCAL_SUBSCRIPTION_ID" "$@" >"$log" &
    JKT_CATALOGUE_PID=$!

    # The emulator gives up on its own start after 10 s; the extra seconds cover loading.
    local template="" tries
    for ((tries = 0; tries < 200; tries++)); do
        template=$(sed -n 's/^Catalogue emulator listening on .* (address template \(.*\))$/\1/p' "$log")
        [ -n "$template" ] && break
        if ! kill -0 "$JKT_CATALOGUE_PID" 2>/dev/null; then
            local status=0
            wait "$JKT_CATALOGUE_PID" || status=$?
            JKT_CATALOGUE_PID=""
            echo "The catalogue emulator ended with status $status before it listened." >&2
            return 1
        fi
        sleep 0.1
    done
    if [ -z "$template" ]; then
        echo "The catalogue emulator did not report its address within 20 s." >&2
        jkt_stop_catalogue
        return 1
    fi
    export JACKETEER_SERVICE_URL=$template
    export JACKETEER_SUBSCRIPTION_ID=$JKT_LOCAL_SUBSCRIPTION_ID
    echo "Catalogue emulator at ${template%%/\{locale\}*} (request log: $log)"
}

# Ends the emulator started by jkt_start_catalogue, if it still runs; safe to call twice.
jkt_stop_catalogue() {
    [ -n "${JKT_CATALOGUE_PID:-}" ] || return 0
    jkt_stop_process "$JKT_CATALOGUE_PID"
    JKT_CATALOGUE_PID=""
}

# jkt_stop_process PID: SIGTERM, then SIGKILL if it is still there after 5 s; reaps it.
jkt_stop_process() {
    local pid=$1 tries
    kill -TERM "$pid" 2>/dev/null || true
    for ((tries = 0; tries < 50; tries++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
