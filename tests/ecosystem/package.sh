#!/bin/bash
# Builds the Debian packages from a fresh tree, unpacks them into a temporary root and
# builds a host project against that root, once through CMake and once through pkg-config.
# Usage: package.sh <source dir> <work dir>
set -euo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== packages"
cmake -S "$src" -B "$work/build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVIX_BUILD_TESTS=OFF -DTAVIX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
(cd "$work/build" && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
version=$(sed -n 's/^#define TAVIX_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' "$src/include/Tavix/Tavix.h" | paste -sd.)
major=${version%%.*}
# TAVIX_VERSION, as a host compares it: AABBCC.
number=$(echo "$version" | awk -F. '{ print $1 * 10000 + $2 * 100 + $3 }')
runtime="$work/build/libtavix${major}_${version}_$(dpkg --print-architecture).deb"
dev="$work/build/libtavix-dev_${version}_$(dpkg --print-architecture).deb"
[ -f "$runtime" ] || fail "no runtime package $runtime (found: $(ls "$work/build"/*.deb 2>/dev/null))"
[ -f "$dev" ] || fail "no development package $dev"

field() { dpkg-deb -f "$1" "$2"; }
# The runtime package is named after the SONAME and depends on Ice's run-time package.
field "$runtime" Depends | grep -q 'libzeroc-ice3\.7' || fail "runtime Depends lacks Ice: $(field "$runtime" Depends)"
dpkg-deb --ctrl-tarfile "$runtime" | tar -x -O ./shlibs | grep -qx "libTavix $major libtavix$major (= $version)" \
    || fail "runtime package has no matching shlibs entry"
field "$dev" Depends | grep -q "libtavix$major (= $version)" || fail "dev Depends: $(field "$dev" Depends)"
field "$dev" Depends | grep -q 'libzeroc-ice-dev' || fail "dev Depends lacks libzeroc-ice-dev"
# Each file in exactly one package: the runtime package carries no development files.
if dpkg-deb -c "$runtime" | grep -Eq '\.h$|\.pc$|\.cmake$|libTavix\.so( |$)'; then
    fail "runtime package carries development files"
fi

root="$work/root"
dpkg-deb -x "$runtime" "$root"
dpkg-deb -x "$dev" "$root"
libdir=$(dirname "$(find "$root" -name "libTavix.so.$major" | head -n 1)")
[ -n "$libdir" ] || fail "no libTavix.so.$major in the unpacked packages"
soname=$(objdump -p "$libdir/libTavix.so.$major" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libTavix.so.$major" ] || fail "SONAME is '$soname'"

check_consumer() {
    local how=$1 exe=$2
    local resolved
    resolved=$(LD_LIBRARY_PATH="$libdir" ldd "$exe" | awk '$1 == "libTavix.so.'"$major"'" {print $3}')
    [ "$resolved" = "$libdir/libTavix.so.$major" ] || fail "$how: consumer loads libTavix from '$resolved'"
    local out
    out=$(LD_LIBRARY_PATH="$libdir" timeout 60 "$exe" 2>"$work/$how.err") || {
        cat "$work/$how.err" >&2
        fail "$how: consumer failed"
    }
    echo "$out" | grep -q "^tavix $version ($number) served consumer" || fail "$how: unexpected output: $out"
    echo "   $how: $out"
}

echo "== consumer through CMake"
# Only the unpacked root: neither the source tree nor a package registry may help.
cmake -S "$src/tests/ecosystem/consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >"$work/consumer-cmake.log"
grep -q "Tavix_DIR: $root/" "$work/consumer-cmake.log" || fail "CMake found Tavix outside the root: $(grep Tavix_DIR "$work/consumer-cmake.log")"
cmake --build "$work/consumer-cmake" >/dev/null
check_consumer cmake "$work/consumer-cmake/consumer"

echo "== consumer through pkg-config"
pcdir=$(dirname "$(find "$root" -name tavix.pc | head -n 1)")
# No sysroot: tavix.pc finds its prefix from where it was unpacked.
export PKG_CONFIG_PATH="$pcdir"
[ "$(pkg-config --modversion tavix)" = "$version" ] || fail "pkg-config version $(pkg-config --modversion tavix)"
flags=$(pkg-config --cflags --libs tavix)
echo "   flags: $flags"
# shellcheck disable=SC2086
g++ -std=c++17 -o "$work/consumer-pc" "$src/tests/ecosystem/consumer/main.cpp" $flags
check_consumer pkg-config "$work/consumer-pc"
rm -rf "$work"
echo "ok"
