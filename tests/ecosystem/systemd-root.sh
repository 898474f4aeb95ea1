#!/bin/sh
# Makes, once, the Debian 12 root that systemd_test.py boots with systemd-nspawn: debootstrap's
# minbase with systemd as init, D-Bus, and the Ice runtime the hosts link against. Kept in a
# cache outside the source tree; the cache's key is the Ice version this machine builds with,
# so that the container's Ice is the one the hosts were built for. Prints the root's path;
# progress and failures go to stderr.
# Usage: tests/ecosystem/systemd-root.sh   (TAVIX_SYSTEMD_CACHE=<dir> moves the cache, default
#                                           ${XDG_CACHE_HOME:-$HOME/.cache}/tavix)
set -eu

ICE_VERSION=$(dpkg-query -W -f='${Version}' libzeroc-ice3.7)
CACHE_ROOT=${TAVIX_SYSTEMD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavix}
ROOT=$CACHE_ROOT/bookworm-systemd-ice-$ICE_VERSION
PACKAGES=systemd,systemd-sysv,dbus,libzeroc-ice3.7

fail() {
    echo "systemd-root: $1" >&2
    exit 1
}

build() {
    work=$ROOT.work
    rm -rf "$work"
    echo "== a Debian 12 root with systemd, once, into $ROOT (a few minutes)" >&2
    debootstrap --variant=minbase --include="$PACKAGES" bookworm "$work" >"$ROOT.log" 2>&1 ||
        { tail -n 20 "$ROOT.log" >&2; fail "debootstrap failed (log: $ROOT.log)"; }
    # The container's own name, and none of the host's machine ID: systemd makes one at boot.
    echo tavix-test >"$work/etc/hostname"
    printf '127.0.0.1\tlocalhost tavix-test\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$work/etc/hosts"
    : >"$work/etc/machine-id"
    # Only what the test needs at boot: no getty on a console nobody reads, no timers.
    for unit in console-getty.service getty@.service systemd-timesyncd.service apt-daily.timer \
        apt-daily-upgrade.timer dpkg-db-backup.timer e2scrub_all.timer fstrim.timer; do
        ln -sf /dev/null "$work/etc/systemd/system/$unit"
    done
    rm -rf "$work/var/cache/apt/archives"/*.deb
    echo "$ICE_VERSION" >"$work/.tavix-ready"
    rm -rf "$ROOT"
    mv "$work" "$ROOT"
}

mkdir -p "$CACHE_ROOT"
# One build at a time per cache: a second run waits for the first and then finds its result.
exec 9>"$CACHE_ROOT/.systemd-root.lock"
flock 9
[ -f "$ROOT/.tavix-ready" ] || build
echo "$ROOT"
