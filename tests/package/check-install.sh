#!/bin/sh
# Usage: check-install.sh <build dir> <consumer source dir> [sanitizers the build uses]
# Installs the build into a staging prefix, checks what the library exports, builds hosts
# against the installed package, through its CMake package and through tavix.pc, and runs them.
set -eu
build=$1
consumer=$2
sanitize=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/stage" >/dev/null
lib=$(find "$work/stage" -name 'libTavix.so.1' | head -n 1)
[ -n "$lib" ] || { echo "libTavix.so.1 not installed"; exit 1; }

soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
[ "$soname" = "libTavix.so.1" ] || { echo "SONAME is '$soname'"; exit 1; }

# Exactly the eight entry points, and nothing else that names the library.
nm -D --defined-only -C "$lib" | grep Tavix | sed 's/^[0-9a-f]* [A-Za-z] //' | sort >"$work/exports"
cat >"$work/expected" <<'LIST'
Tavix::CreateApplication(int, char**, char*)
Tavix::Instance()
Tavix::Start(void (*)())
Tavix::Stop()
Tavix::StringToUTF8String(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)
Tavix::StringToWString(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)
Tavix::UTF8StringToString(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)
Tavix::WStringToString(std::__cxx11::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> > const&)
LIST
sort -o "$work/expected" "$work/expected"
if ! diff -u "$work/expected" "$work/exports"; then
    echo "the exported symbols differ from the eight entry points"
    exit 1
fi
# Nothing beyond the entry points is exported at all (no template instances of ours).
others=$(nm -D --defined-only "$lib" | awk '$2 != "A"' | grep -vc ' _ZN5Tavix' || true)
[ "$others" -eq 0 ] || { echo "$others other symbols exported:"; nm -D --defined-only -C "$lib" | grep -v Tavix; exit 1; }

# tavix.pc names the prefix it lies in, not the one the build was configured with.
pc=$(find "$work/stage" -name tavix.pc | head -n 1)
[ -n "$pc" ] || { echo "tavix.pc not installed"; exit 1; }
stage=$(cd "$work/stage" && pwd -P)
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs tavix)
for flag in $flags; do
    case $flag in
    -I* | -L*)
        dir=$(cd "${flag#-?}" 2>/dev/null && pwd -P) || { echo "tavix.pc names a missing directory: $flag"; exit 1; }
        case $dir in "$stage"/*) ;; *) echo "tavix.pc names $dir, outside the prefix $stage"; exit 1 ;; esac
        ;;
    esac
done
echo "$flags" | grep -q -- "-I" || { echo "tavix.pc gives no include path: $flags"; exit 1; }

# A sanitized library needs hosts built with the same runtime.
flags=""
[ -n "$sanitize" ] && flags="-fsanitize=$sanitize"
order="$(cd "$(dirname "$0")/../build" && pwd)/check_lookup_order.py"
libdir=$(dirname "$lib")
export LD_LIBRARY_PATH="$libdir"
cd "$work"

# Hosts built through the CMake package, and the same with the C++ runtime linked in
# statically: each runs, with Ice before the library in its symbol lookup order.
cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/stage" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
cmake -S "$consumer" -B "$work/static" -DCMAKE_PREFIX_PATH="$work/stage" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags -static-libstdc++" >/dev/null
cmake --build "$work/static" --target host >/dev/null
for host in "$work/consumer/host" "$work/consumer/own_declaration_host" "$work/static/host"; do
    "$order" --run "$host"
done

# A host built through tavix.pc, likewise, and once by hand with the library named first, as
# a link line may: the same shared objects, only in another order.
pcdir=$(dirname "$pc")
pccflags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags tavix)
pclibs=$(PKG_CONFIG_PATH="$pcdir" pkg-config --libs tavix)
# shellcheck disable=SC2086
g++ -std=c++17 $flags -c "$consumer/host.cpp" -o "$work/host.o" $pccflags
# shellcheck disable=SC2086
g++ $flags "$work/host.o" -o "$work/pc_host" $pclibs
# shellcheck disable=SC2086
g++ $flags -static-libstdc++ "$work/host.o" -o "$work/pc_static_host" $pclibs
# shellcheck disable=SC2086
g++ $flags "$work/host.o" -o "$work/by_hand_host" -L"$libdir" -lTavix -lIce
for host in "$work/pc_host" "$work/pc_static_host"; do
    "$order" --run "$host"
done
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
[ "$(needed "$work/pc_host" | sort)" = "$(needed "$work/by_hand_host" | sort)" ] \
    || { echo "tavix.pc's host needs $(needed "$work/pc_host" | xargs), one linked by hand $(needed "$work/by_hand_host" | xargs)"; exit 1; }
# -static-libstdc++ holds: the C++ runtime is the host's own, not one of its shared objects.
for host in "$work/static/host" "$work/pc_static_host"; do
    if needed "$host" | grep -q '^libstdc++'; then
        echo "$host was linked with -static-libstdc++ but needs: $(needed "$host" | xargs)"
        exit 1
    fi
done
echo "installed package: exports and the hosts OK"
