#!/bin/sh
# Builds Ice's C++ core for 64-bit Windows with MinGW-w64, once, into a cache: from Debian's
# own source packages of zeroc-ice and bzip2 (apt must know them: scripts/ensure-sources), with
# wide-file-names.patch applied and CMakeLists.txt here.
# The cache's key is Ice's version and the cross compiler's: either changing builds afresh.
# Prints the prefix that holds the result (bin, lib, include, slice); progress goes to stderr.
# Usage: cmake/IceMinGW/build.sh   (JOBS=n; TAVIX_WINDOWS_CACHE=<dir> to move the cache, default
#                                   ${XDG_CACHE_HOME:-$HOME/.cache}/tavix)
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

ICE_VERSION=$(dpkg-query -W -f='${source:Version}' libzeroc-ice-dev)
GCC_VERSION=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
CACHE_ROOT=${TAVIX_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavix}
PREFIX=$CACHE_ROOT/ice-mingw-$ICE_VERSION-$GCC_VERSION

fail() {
    echo "ice-mingw: $1" >&2
    exit 1
}

build() {
    work=$PREFIX.work
    rm -rf "$work"
    mkdir -p "$work/src" "$work/forward"
    apt-cache showsrc zeroc-ice 2>/dev/null | grep -q '^Package: zeroc-ice$' ||
        fail "apt knows no source package zeroc-ice: scripts/ensure-sources zeroc-ice bzip2 adds its deb-src entries"
    echo "== Ice $ICE_VERSION for Windows (once, into $PREFIX)" >&2
    (cd "$work/src" && apt-get source -qq "zeroc-ice=$ICE_VERSION" bzip2 >"$work/source.log" 2>&1) ||
        { cat "$work/source.log" >&2; fail "apt-get source failed"; }
    ice_src=$(find "$work/src" -maxdepth 1 -type d -name 'zeroc-ice-*' | head -n 1)
    bzip2_src=$(find "$work/src" -maxdepth 1 -type d -name 'bzip2-*' | head -n 1)

    patch -d "$ice_src" -p1 --forward --batch --quiet <"$HERE/wide-file-names.patch" >"$work/patch.log" 2>&1 ||
        { cat "$work/patch.log" >&2; fail "wide-file-names.patch no longer applies to Ice $ICE_VERSION"; }

    # Ice includes some Windows headers by names that MinGW spells in lower case.
    for h in Mswsock DbgHelp Shlwapi Wincrypt; do
        lower=$(echo "$h" | tr 'A-Z' 'a-z')
        echo "#include <$lower.h>" > "$work/forward/$h.h"
    done

    cmake -S "$HERE" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$HERE/../MinGW64Toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX.tmp" -DICE_SOURCE_DIR="$ice_src" \
        -DBZIP2_SOURCE_DIR="$bzip2_src" -DICE_FORWARD_DIR="$work/forward" -DSLICE2CPP="$(command -v slice2cpp)" \
        >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "Ice's configuration failed"; }
    cmake --build "$work/build" -j "$JOBS" >"$work/build.log" 2>&1 ||
        { tail -n 80 "$work/build.log" >&2; fail "Ice's build failed (log: $work/build.log)"; }
    rm -rf "$PREFIX.tmp"
    cmake --install "$work/build" >/dev/null
    echo "$ICE_VERSION $GCC_VERSION" > "$PREFIX.tmp/VERSION"
    rm -rf "$PREFIX"
    mv "$PREFIX.tmp" "$PREFIX"
    rm -rf "$work"
}

mkdir -p "$CACHE_ROOT"
# One build at a time per cache: a second run waits for the first and then finds its result.
exec 9>"$CACHE_ROOT/.lock"
flock 9
[ -f "$PREFIX/VERSION" ] || build
echo "$PREFIX"
