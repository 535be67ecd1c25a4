#!/bin/sh
# check-package.sh BUILD-DIR VERSION: builds the Debian package from the build, looks inside it,
# runs its programs where they were unpacked (a silent save against its own catalogue emulator)
# and checks it with lintian.
# Ends with 77 (skipped) when a packaging tool is not installed.
set -u
build=$1 version=$2
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (Debian packages dpkg-dev, lintian): skipped"
        exit 77
    fi
done
work=$(mktemp -d)
catalogue=""
cleanup() {
    [ -z "$catalogue" ] || kill "$catalogue" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack did not build the package"
    exit 1
fi
deb=$work/out/jacketeer_${version}_amd64.deb
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: no $deb"; exit 1; }

# What the program needs, and nothing for developers or tests.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||' >"$work/contents"
for path in usr/bin/jacketeer usr/bin/jacketeer-catalogue usr/lib/x86_64-linux-gnu/jacketeer/libJacketeerCore.so.0 \
    usr/share/applications/jacketeer.desktop usr/share/metainfo/org.example.jacketeer.metainfo.xml \
    usr/share/icons/hicolor/16x16/apps/jacketeer.png usr/share/icons/hicolor/32x32/apps/jacketeer.png \
    usr/share/icons/hicolor/48x48/apps/jacketeer.png usr/share/icons/hicolor/128x128/apps/jacketeer.png \
    usr/share/icons/hicolor/256x256/apps/jacketeer.png usr/share/icons/hicolor/scalable/apps/jacketeer.svg \
    usr/share/man/man1/jacketeer.1.gz usr/share/man/man1/jacketeer-catalogue.1.gz \
    usr/share/bash-completion/completions/jacketeer usr/share/doc/jacketeer/copyright \
    usr/share/doc/jacketeer/changelog.gz; do
    grep -qx "$path" "$work/contents" || fail "the package lacks $path"
done
unwanted=$(grep -E '^usr/include/|\.so$|/tst_|/bench_|/jkt-|^usr/local/' "$work/contents")
[ -z "$unwanted" ] || fail "the package holds what only developers or tests need: $unwanted"

# Dependencies worked out from the binaries, and the rest of Qt's platform plugins, which an install
# that leaves out recommendations would otherwise lack.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6network6 libxml2 libsqlite3-0 libcpp-httplib; do
    case $depends in
    *"$library"*) ;;
    *) fail "Depends does not name $library: $depends" ;;
    esac
done
case ", $depends," in
*", qt6-qpa-plugins,"* | *", qt6-qpa-plugins "*) ;;
*) fail "Depends does not name qt6-qpa-plugins: $depends" ;;
esac

# The library lies where only the program's run path finds it: no maintainer script runs ldconfig.
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm triggers; do
    [ ! -e "$work/control/$script" ] || ! grep -q ldconfig "$work/control/$script" ||
        fail "$script runs ldconfig: $(cat "$work/control/$script")"
done

# One version and one date: the AppStream release is the changelog's.
dpkg-deb -x "$deb" "$work/root"
release=$(sed -n 's|.*<release version="\([^"]*\)" date="\([^"]*\)"/>.*|\1 \2|p' \
    "$work/root/usr/share/metainfo/org.example.jacketeer.metainfo.xml")
changelog=$(zcat "$work/root/usr/share/doc/jacketeer/changelog.gz")
changelog_version=$(printf '%s\n' "$changelog" | sed -n '1s/^jacketeer (\([^)]*\)).*/\1/p')
changelog_date=$(date -u -d "$(printf '%s\n' "$changelog" | sed -n 's/^ -- .*>  //p')" +%Y-%m-%d)
[ "$release" = "$changelog_version $changelog_date" ] && [ "$changelog_version" = "$version" ] ||
    fail "the AppStream release ($release) is not the changelog's ($changelog_version $changelog_date)"

# The unpacked programs: the library is found where the package puts it, and a silent save works
# against the packaged catalogue emulator.
bin=$work/root/usr/bin
loaded=$(ldd "$bin/jacketeer" | awk '$1 == "libJacketeerCore.so.0" { print $3 }')
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$work/root/usr/lib/x86_64-linux-gnu/jacketeer/libJacketeerCore.so.0")" ] ||
    fail "the program does not load the packaged library: $(ldd "$bin/jacketeer" | grep JacketeerCore)"
file -L "$bin/jacketeer" "$bin/jacketeer-catalogue" "$work/root/usr/lib/x86_64-linux-gnu/jacketeer/libJacketeerCore.so.0" |
    grep -v ', stripped' && fail "a binary is not stripped"
[ "$("$bin/jacketeer" --version)" = "jacketeer $version" ] || fail "jacketeer --version: $("$bin/jacketeer" --version)"

"$bin/jacketeer-catalogue" --port 0 --subscription-id PACKAGETEST >"$work/catalogue.log" 2>&1 &
catalogue=$!
template=""
tries=0
while [ -z "$template" ] && [ "$tries" -lt 200 ] && kill -0 "$catalogue" 2>/dev/null; do
    sleep 0.1
    tries=$((tries + 1))
    template=$(sed -n 's/^Catalogue emulator listening on .* (address template \(.*\))$/\1/p' "$work/catalogue.log")
done
if [ -z "$template" ]; then
    cat "$work/catalogue.log"
    fail "the packaged catalogue emulator did not start"
else
    mkdir -m 700 "$work/runtime"
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/runtime" \
        XDG_CONFIG_HOME="$work/config" JACKETEER_SERVICE_URL="$template" \
        JACKETEER_SUBSCRIPTION_ID=PACKAGETEST \
        "$bin/jacketeer" --jkt-silent=1 --jkt-keywords=love --jkt-filename="$work/cover.jpg" 2>"$work/save.log"
    save=$?
    [ "$save" -eq 0 ] || fail "the silent save ended with $save: $(cat "$work/save.log")"
    file "$work/cover.jpg" 2>/dev/null | grep -q 'JPEG image data' || fail "the saved cover is not a JPEG picture"
fi

# lintian with its pedantic checks too (hardening among them); an error or a warning fails.
lintian --pedantic --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || fail "lintian reports an error or a warning"
grep -v 'running with root privileges' "$work/lintian.log"

[ "$status" -eq 0 ] && echo "The package $(basename "$deb") holds what it should and passes lintian"
exit $status
