# Shared by scripts/run and scripts/test: installing what is missing and building.
# shellcheck shell=bash

JKT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JKT_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-image-formats-plugins libxml2-dev
              libcpp-httplib-dev libsqlite3-dev xvfb xauth libxml2-utils curl)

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

# The everyday build in build/, shared by scripts/run and scripts/test.
jkt_build_main() {
    jkt_build "$JKT_ROOT/build" -DJKT_WERROR=ON
}

# jkt_build DIR [cmake options...]
jkt_build() {
    local dir=$1
    shift
    cmake -S "$JKT_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}
