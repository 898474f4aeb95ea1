# Shared by the scripts: the packages the library, its examples and tests need.
# shellcheck shell=sh

ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# libsystemd-dev: readiness notifications for systemd (sd_notify); libIce already links libsystemd.
# prometheus-cpp-dev, libmicrohttpd-dev: the metrics endpoint (Tavix.Metrics.Endpoint): the
# registry and its text format, and the HTTP server that serves it.
BUILD_PACKAGES="cmake make g++ pkg-config libzeroc-ice-dev zeroc-ice-compilers python3 python3-zeroc-ice libsystemd-dev prometheus-cpp-dev libmicrohttpd-dev"
# systemd: systemd-analyze verify reads the unit that --Tavix.Service.Install writes.
TEST_PACKAGES="libgtest-dev libgmock-dev libbenchmark-dev systemd"
# The systemd test boots Debian 12's systemd in a container: debootstrap makes its root once
# (tests/ecosystem/systemd-root.sh), systemd-nspawn boots it.
TEST_PACKAGES="$TEST_PACKAGES debootstrap systemd-container"
# The ecosystem tests: IceGrid, the Debian packages (dpkg-shlibdeps; CPack's DEB generator
# runs file), the Windows syntax check and the API reference.
TEST_PACKAGES="$TEST_PACKAGES zeroc-icegrid zeroc-ice-utils dpkg-dev file lintian g++-mingw-w64-x86-64-posix doxygen"
# The metrics tests: a real Prometheus server scrapes a host, and its promtool checks a scrape.
TEST_PACKAGES="$TEST_PACKAGES prometheus"
# The grid test's hosts on one machine: nftables cuts a host off the test's bridge (its bridge
# family), vde_switch and wirefilter put a delay on one host's link (the kernel has no netem).
TEST_PACKAGES="$TEST_PACKAGES nftables vde-switch vde-wirefilter"
# ip, for the network namespaces of the grid test and of the metrics endpoint's test.
TEST_PACKAGES="$TEST_PACKAGES iproute2"
# The format check (scripts/format): one version, since each formats a little differently.
FORMAT_PACKAGES="clang-format-14"
# The sanitizer builds (GCC's runtimes come with g++), the fuzzers (clang with its libFuzzer
# and sanitizer runtimes) and the certificates of the IceSSL scenario.
RELIABILITY_PACKAGES="clang libclang-rt-14-dev openssl"
# The Windows build run under Wine (scripts/windows): the cross compiler and its resource
# tools, apt-get source (dpkg-dev), GoogleTest's sources, a pseudo-terminal for the console
# code page (script) and the locales it is read from.
WINDOWS_PACKAGES="wine64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev googletest bsdutils locales"
# The source packages Ice for Windows is built from (cmake/IceMinGW/build.sh): apt must know
# them, which takes deb-src entries (scripts/ensure-sources).
WINDOWS_SOURCES="zeroc-ice bzip2"

ensure_packages() {
    "$ROOT/scripts/ensure-packages" "$@"
}

ensure_sources() {
    "$ROOT/scripts/ensure-sources" "$@"
}

# configure <build dir> [cmake options...]
configure() {
    dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# build <build dir> [targets...]: every target when none is named.
build() {
    dir=$1
    shift
    if [ $# -gt 0 ]; then
        cmake --build "$dir" -j "$JOBS" --target "$@"
    else
        cmake --build "$dir" -j "$JOBS"
    fi
}

# configure_and_build <build dir> [cmake options...]
configure_and_build() {
    configure "$@"
    build "$1"
}
