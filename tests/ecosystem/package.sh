#!/bin/bash
# Builds the Debian packages from a fresh tree and checks them with lintian, installs them
# into a throwaway root with dpkg and builds a host project against that root, once through
# CMake and once through pkg-config, each with Ice before the library in its lookup order;
# then packages that host and checks that dpkg-shlibdeps makes it depend on the run-time
# package.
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

echo "== lintian"
# Errors and warnings fail; the informational tags that remain are named with their reason
# in cmake/Packaging.cmake.
lintian_status=0
lintian_out=$(lintian --display-info --fail-on error,warning "$runtime" "$dev" 2>&1) || lintian_status=$?
echo "$lintian_out" | grep -v '^running with root privileges' | sed 's/^/   /' || true
if [ "$lintian_status" -ne 0 ] || echo "$lintian_out" | grep -q '^[EW]: '; then
    fail "lintian (status $lintian_status) reports errors or warnings"
fi

field() { dpkg-deb -f "$1" "$2"; }
control() { dpkg-deb --ctrl-tarfile "$1" | tar -x -O "./$2" 2>/dev/null; }
# The runtime package is named after the SONAME and depends on Ice's run-time package.
field "$runtime" Depends | grep -q 'libzeroc-ice3\.7' || fail "runtime Depends lacks Ice: $(field "$runtime" Depends)"
control "$runtime" shlibs | grep -qx "libTavix $major libtavix$major (>= $version)" \
    || fail "runtime package has no matching shlibs entry: $(control "$runtime" shlibs)"
# The loader's cache is dpkg's ldconfig trigger's to refresh; no maintainer script runs it.
control "$runtime" triggers | grep -qx 'activate-noawait ldconfig' || fail "runtime package lacks the ldconfig trigger"
for pkg in "$runtime" "$dev"; do
    for script in preinst postinst prerm postrm; do
        if control "$pkg" "$script" | grep -q ldconfig; then
            fail "$(basename "$pkg"): $script calls ldconfig"
        fi
    done
done
# The metrics module is in the run-time package, and its libraries in its Depends.
dpkg-deb -c "$runtime" | grep -c "/tavix$major/libtavix-metrics\.so$" >/dev/null || fail "runtime package lacks the metrics module"
field "$runtime" Depends | grep -q 'libprometheus-cpp' || fail "runtime Depends lacks prometheus-cpp: $(field "$runtime" Depends)"
field "$runtime" Depends | grep -q 'libmicrohttpd' || fail "runtime Depends lacks libmicrohttpd: $(field "$runtime" Depends)"
field "$dev" Depends | grep -q "libtavix$major (= $version)" || fail "dev Depends: $(field "$dev" Depends)"
field "$dev" Depends | grep -q 'libzeroc-ice-dev' || fail "dev Depends lacks libzeroc-ice-dev"
# Each file in exactly one package: the runtime package carries no development files.
if dpkg-deb -c "$runtime" | grep -Eq '\.h$|\.pc$|\.cmake$|libTavix\.so( |$)'; then
    fail "runtime package carries development files"
fi

echo "== symbols file, library and version script"
# The symbols file lists what the library exports, which is what the version script lets
# out: each listed name matches one entry of the script, and each entry some name.
symbols=$(control "$runtime" symbols)
echo "$symbols" | head -n 1 | grep -qx "libTavix.so.$major libtavix$major #MINVER#" \
    || fail "symbols file header: $(echo "$symbols" | head -n 1)"
listed=$(echo "$symbols" | sed -n 's/^ \([^ ]*\)@Base [^ ]*$/\1/p' | sort)
unpacked="$work/unpacked"
dpkg-deb -x "$runtime" "$unpacked"
exported=$(nm -D --defined-only "$(find "$unpacked" -name "libTavix.so.$major.*" -type f)" | awk '{print $3}' | sort)
[ "$listed" = "$exported" ] || fail "symbols file and library differ: $(diff <(echo "$listed") <(echo "$exported"))"
[ "$(echo "$listed" | wc -l)" -eq 8 ] || fail "$(echo "$listed" | wc -l) symbols listed, not eight"
mapfile -t patterns < <(sed -n '/extern "C++"/,/};/s/^ *\([^} ].*\);$/\1/p' "$src/cmake/Tavix.map")
# A quoted entry names one function exactly; an unquoted one is a glob.
# shellcheck disable=SC2053
matches() { # <demangled name> <version script entry>
    case $2 in
        \"*\") [ "$1" = "${2:1:${#2}-2}" ] ;;
        *) [[ $1 == $2 ]] ;;
    esac
}
declare -A used
while read -r name; do
    count=0
    for pattern in "${patterns[@]}"; do
        if matches "$name" "$pattern"; then
            count=$((count + 1))
            used[$pattern]=1
        fi
    done
    [ "$count" -eq 1 ] || fail "'$name' matches $count entries of cmake/Tavix.map"
done < <(echo "$listed" | c++filt)
for pattern in "${patterns[@]}"; do
    [ -n "${used[$pattern]:-}" ] || fail "no listed symbol matches '$pattern' of cmake/Tavix.map"
done
echo "   $(echo "$listed" | wc -l) symbols, ${#patterns[@]} version script entries, all matched"

echo "== install into a throwaway root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
# Ice, the C++ runtime and libc are the host system's, not the root's: their dependencies
# are unmet there by design. The packages have no maintainer scripts, so any user can
# install them into a root of their own.
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$runtime" "$dev" >"$work/dpkg.log" 2>&1 \
    || { cat "$work/dpkg.log" >&2; fail "dpkg could not install the packages"; }
for pkg in "libtavix$major" libtavix-dev; do
    status=$(dpkg-query --root="$root" -W -f='${Status} ${Version}' "$pkg")
    [ "$status" = "install ok installed $version" ] || fail "$pkg in the root: $status"
done
libdir=$(dirname "$(find "$root" -name "libTavix.so.$major" | head -n 1)")
[ -n "$libdir" ] || fail "no libTavix.so.$major in the installed packages"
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
    # Ice before the library in the host's symbol lookup order, however it was built.
    LD_LIBRARY_PATH="$libdir" "$src/tests/build/check_lookup_order.py" --run "$exe" | sed 's/^/   /' \
        || fail "$how: the library comes before Ice"
    # The metrics module, found where the package put it beside the library.
    LD_LIBRARY_PATH="$libdir" timeout 60 "$exe" --Tavix.Metrics.Endpoint=127.0.0.1:0 --Tavix.Trace.Lifecycle=1 \
        >/dev/null 2>"$work/$how-metrics.err" || { cat "$work/$how-metrics.err" >&2; fail "$how: consumer serving metrics failed"; }
    grep -q "metrics at http://127\.0\.0\.1:" "$work/$how-metrics.err" || fail "$how: no metrics: $(cat "$work/$how-metrics.err")"
}

echo "== consumer through CMake"
# Only the installed root: neither the source tree nor a package registry may help.
cmake -S "$src/tests/ecosystem/consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >"$work/consumer-cmake.log"
grep -q "Tavix_DIR: $root/" "$work/consumer-cmake.log" || fail "CMake found Tavix outside the root: $(grep Tavix_DIR "$work/consumer-cmake.log")"
cmake --build "$work/consumer-cmake" >/dev/null
check_consumer cmake "$work/consumer-cmake/consumer"

echo "== consumer through pkg-config"
pcdir=$(dirname "$(find "$root" -name tavix.pc | head -n 1)")
# No sysroot: tavix.pc finds its prefix from where it was installed.
export PKG_CONFIG_PATH="$pcdir"
[ "$(pkg-config --modversion tavix)" = "$version" ] || fail "pkg-config version $(pkg-config --modversion tavix)"
flags=$(pkg-config --cflags --libs tavix)
echo "   flags: $flags"
# shellcheck disable=SC2086
g++ -std=c++17 -o "$work/consumer-pc" "$src/tests/ecosystem/consumer/main.cpp" $flags
check_consumer pkg-config "$work/consumer-pc"

echo "== a package that links the library"
# dpkg-shlibdeps finds a library that the system does not have in a package tree under
# debian/, and reads that package's symbols file: here the tree of libtavix1's own package.
dep="$work/dependent"
mkdir -p "$dep/debian/tavix-consumer/DEBIAN" "$dep/debian/tavix-consumer/usr/bin"
dpkg-deb -R "$runtime" "$dep/debian/libtavix$major"
printf 'Source: tavix-consumer\n\nPackage: tavix-consumer\nArchitecture: any\n' >"$dep/debian/control"
cp "$work/consumer-pc" "$dep/debian/tavix-consumer/usr/bin/tavix-consumer"
depends=$(cd "$dep" && dpkg-shlibdeps -O debian/tavix-consumer/usr/bin/tavix-consumer 2>"$work/shlibdeps.err") \
    || { cat "$work/shlibdeps.err" >&2; fail "dpkg-shlibdeps failed"; }
depends=${depends#shlibs:Depends=}
cat >"$dep/debian/tavix-consumer/DEBIAN/control" <<EOF
Package: tavix-consumer
Version: 1.0
Architecture: $(dpkg --print-architecture)
Maintainer: Tavix developers <tavix@example.invalid>
Depends: $depends
Description: host built against Tavix, for the package test
EOF
dpkg-deb --build --root-owner-group "$dep/debian/tavix-consumer" "$work/tavix-consumer.deb" >/dev/null
echo "   Depends: $(field "$work/tavix-consumer.deb" Depends)"
field "$work/tavix-consumer.deb" Depends | tr ',' '\n' | grep -qx " *libtavix$major (>= 1\.0\.0)" \
    || fail "the dependent package's Depends lacks libtavix$major (>= 1.0.0)"
rm -rf "$work"
echo "ok"
