#!/bin/sh
# Compiles the public header and every source file of the Windows build for 64-bit
# Windows with Debian's MinGW-w64 cross compiler, syntax only, against Ice's own headers.
# Catches what the Linux build never compiles: the _WIN32 branches and the export macro.
# Usage: mingw-syntax.sh <source dir> <work dir>
set -eu
src=$1
work=$2
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "FAIL: $cxx is missing (package g++-mingw-w64-x86-64-posix)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/include"
# Ice's headers alone: the rest of /usr/include is Linux's and must not be seen.
cp -r /usr/include/Ice /usr/include/IceUtil "$work/include/"

# As the library's own build, warnings included; -isystem keeps Ice's headers out of it.
flags="-fsyntax-only -std=c++17 -Wall -Wextra -Wpedantic -Werror -I$src/include -I$src/src -isystem $work/include"
failed=0
check() {
    if "$cxx" $flags "$@"; then
        echo "   ok: $*"
    else
        echo "FAIL: $*" >&2
        failed=1
    fi
}

# A host's view: the header declares the entry points __declspec(dllimport).
check -x c++ "$src/include/Tavix/Tavix.h"
# The DLL's view: CMake defines Tavix_EXPORTS for the library's own sources. Every source
# but the POSIX platform layer, the systemd notifications and the Prometheus metrics
# (src/metrics/, which need prometheus-cpp, and their loader), which the Windows build leaves out.
count=0
for file in $(find "$src/src" -name '*.cpp' ! -name '*Posix.cpp' ! -name '*Systemd.cpp' ! -path "$src/src/metrics/*" ! -name 'MetricsLoaderModule.cpp' | sort); do
    check -DTavix_EXPORTS "$file"
    count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "FAIL: no sources under $src/src" >&2; exit 1; }
[ -f "$src/src/platform/ConsoleWindows.cpp" ] || { echo "FAIL: the Windows platform layer is gone" >&2; exit 1; }
[ "$failed" -eq 0 ] || exit 1
rm -rf "$work"
