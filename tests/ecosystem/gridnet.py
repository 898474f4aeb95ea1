"""Hosts for the grid test: network namespaces on a bridge of the test's own, and the faults.

Every host is a network namespace with one link, eth0, whose other end is a port of the bridge
br0 in a namespace of its own (the switch); nothing is added to the namespace the test runs in,
so there is no route out and two runs never share a name: the namespaces carry the test's PID.

- partition(host): the switch's nftables (bridge family) drop every frame from and to the host.
- delay(host, ms, jitter): the host's port moves to a bridge of its own with a tap A; a second
  tap B joins br0; vde_switch (a hub on A) and wirefilter (between the hub and B) carry the
  frames with the delay, both ways (the kernel has no netem).
"""

import json
import os
import shutil
import signal
import subprocess
import time

from checks import Failure

SUBNET = "192.0.2"  # TEST-NET-1: addresses for documentation, here only on the test's own bridge
PREFIX = "tvxgrid"  # namespaces are PREFIX<pid>-<host>
NFT_TABLE = "tavixgrid"


class NetError(Failure):
    pass


NETNS_DIR = "/run/netns"


def _mounted(path):
    """Whether path is a mount point, bind mounts of a directory onto itself included (which
    os.path.ismount does not see)."""
    try:
        with open("/proc/self/mountinfo") as f:
            return any(line.split()[4] == path for line in f if len(line.split()) > 4)
    except OSError:
        return False


# Whether ip's directory of named namespaces was a mount of its own before this test: the
# first `ip netns add` on a machine makes it one, and the test leaves the machine as it found it.
_netns_dir_was_mounted = _mounted(NETNS_DIR)


def release_netns_dir():
    """Unmounts ip's directory of named namespaces when this test made it a mount and nothing
    is left in it (a machine's own namespaces keep it as it is)."""
    if _netns_dir_was_mounted or not _mounted(NETNS_DIR):
        return
    try:
        if os.listdir(NETNS_DIR):
            return
    except OSError:
        return
    run(["umount", NETNS_DIR], check=False)


def run(argv, timeout=30, check=True, input=None):
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, input=input,
                           text=True)
    except subprocess.TimeoutExpired:
        raise NetError("timed out after %d s: %s" % (timeout, " ".join(argv)))
    if check and p.returncode != 0:
        raise NetError("%s exited %d: %s" % (" ".join(argv), p.returncode, p.stdout.strip()))
    return p


def missing_prerequisites():
    """What the test needs and this machine lacks, in one line; empty when nothing is missing."""
    missing = []
    if os.geteuid() != 0:
        return "root (network namespaces)"
    # ip and nft live in sbin, which a user's PATH may leave out.
    for d in ("/usr/sbin", "/sbin"):
        if d not in os.environ.get("PATH", "").split(":"):
            os.environ["PATH"] = os.environ.get("PATH", "") + ":" + d
    for tool in ("ip", "nft", "vde_switch", "wirefilter", "icegridregistry", "icegridnode", "icegridadmin"):
        if not shutil.which(tool):
            missing.append(tool)
    if missing:
        return "the programs " + ", ".join(missing)
    if not os.path.exists("/dev/net/tun"):
        return "/dev/net/tun (the kernel's tun/tap)"
    probe = "%sprobe%d" % (PREFIX, os.getpid())
    if run(["ip", "netns", "add", probe], check=False).returncode != 0:
        return "network namespaces (ip netns add failed)"
    try:
        steps = [
            ("the kernel's bridge", ["ip", "-n", probe, "link", "add", "br0", "type", "bridge"]),
            ("the kernel's veth", ["ip", "-n", probe, "link", "add", "va", "type", "veth", "peer", "name", "vb"]),
            ("the kernel's tun/tap", ["ip", "-n", probe, "tuntap", "add", "t0", "mode", "tap"]),
            ("nftables' bridge family", ["ip", "netns", "exec", probe, "nft", "add", "table", "bridge", "probe"]),
        ]
        for what, argv in steps:
            if run(argv, check=False).returncode != 0:
                missing.append(what)
    finally:
        run(["ip", "netns", "del", probe], check=False)
        release_netns_dir()
    return ", ".join(missing)


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def remove_stale():
    """Removes the namespaces of earlier runs of this test whose process is gone (a run killed by
    a timeout cannot clean up), with the processes still in them: programs that run started."""
    for line in run(["ip", "netns", "list"], check=False).stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        if not name.startswith(PREFIX):
            continue
        digits = name[len(PREFIX):].split("-")[0].replace("probe", "")
        if not digits.isdigit() or _alive(int(digits)):
            continue
        _kill_namespace(name)


def _kill_namespace(name):
    for _ in range(50):
        pids = [int(p) for p in run(["ip", "netns", "pids", name], check=False).stdout.split() if p.isdigit()]
        if not pids:
            break
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
    run(["ip", "netns", "del", name], check=False)


class Hosts:
    """The switch and the hosts; remove() takes everything down again."""

    def __init__(self, work):
        self.work = work
        self.tag = "%s%d" % (PREFIX, os.getpid())
        self.addresses = {}  # host -> address
        self.namespaces = []
        self.delayed = None  # (host, wirefilter, vde pid file)
        self.partitioned = set()
        self.switch = self.ns("switch")
        try:
            self._namespace("switch")
            self._ip(self.switch, "link", "set", "lo", "up")
            self._ip(self.switch, "link", "add", "br0", "type", "bridge")
            self._ip(self.switch, "link", "set", "br0", "up")
        except BaseException:
            self.remove()
            raise

    def ns(self, host):
        return "%s-%s" % (self.tag, host)

    def _namespace(self, host):
        name = self.ns(host)
        run(["ip", "netns", "add", name])
        self.namespaces.append(name)
        return name

    @staticmethod
    def _ip(ns, *args):
        return run(["ip", "-n", ns] + list(args))

    def add(self, host, last_byte):
        ns = self._namespace(host)
        port = "p-" + host
        self._ip(self.switch, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns)
        self._ip(self.switch, "link", "set", port, "master", "br0")
        self._ip(self.switch, "link", "set", port, "up")
        address = "%s.%d" % (SUBNET, last_byte)
        self._ip(ns, "addr", "add", address + "/24", "dev", "eth0")
        self._ip(ns, "link", "set", "eth0", "up")
        # Servers' admin endpoints (IceGrid's node gives them tcp -h localhost) need loopback.
        self._ip(ns, "link", "set", "lo", "up")
        self.addresses[host] = address
        return address

    def static_arp(self):
        """Every host knows every other's MAC: no ARP crosses a delayed or cut link."""
        macs = {}
        for host in self.addresses:
            info = json.loads(self._ip(self.ns(host), "-j", "link", "show", "eth0").stdout)
            macs[host] = info[0]["address"]
        for host in self.addresses:
            for other, address in self.addresses.items():
                if other != host:
                    self._ip(self.ns(host), "neigh", "replace", address, "lladdr", macs[other], "dev", "eth0",
                             "nud", "permanent")

    def isolated(self):
        """What would let a frame out of the test's hosts: a route beyond their own subnet, or an
        address on the switch. Empty when there is none."""
        leaks = []
        for host in self.addresses:
            for route in json.loads(self._ip(self.ns(host), "-j", "route", "show").stdout):
                if route.get("dst") != SUBNET + ".0/24":
                    leaks.append("%s routes to %s" % (host, route.get("dst")))
        for link in json.loads(self._ip(self.switch, "-j", "addr", "show").stdout):
            if link["ifname"] != "lo" and any(a.get("family") == "inet" for a in link.get("addr_info", [])):
                leaks.append("the switch has an address on " + link["ifname"])
        return leaks

    def exec_argv(self, host, argv):
        """argv run on the host: ip netns exec replaces itself with the program, same PID."""
        return ["ip", "netns", "exec", self.ns(host)] + list(argv)

    # Faults.

    def _nft_rules(self):
        lines = ["table bridge %s {" % NFT_TABLE,
                 "  chain forward {",
                 "    type filter hook forward priority 0; policy accept;"]
        for host in sorted(self.partitioned):
            lines.append('    iifname "p-%s" drop' % host)
            lines.append('    oifname "p-%s" drop' % host)
        lines += ["  }", "}"]
        return "\n".join(lines) + "\n"

    def _apply_nft(self):
        # Replaces the table whole: nothing of an earlier rule set is left behind.
        script = "table bridge %s {}\ndelete table bridge %s\n" % (NFT_TABLE, NFT_TABLE)
        if self.partitioned:
            script += self._nft_rules()
        run(["ip", "netns", "exec", self.switch, "nft", "-f", "-"], input=script)

    def partition(self, host):
        self.partitioned.add(host)
        self._apply_nft()

    def heal(self, host):
        self.partitioned.discard(host)
        self._apply_nft()

    def delay(self, host, ms, jitter):
        if self.delayed:
            raise NetError("one delayed link at a time")
        sw = self.switch
        port, bridge, tap_a, tap_b = "p-" + host, "d-" + host, "da-" + host, "db-" + host
        sock = os.path.join(self.work, "vde-" + host)
        pidfile = sock + ".pid"
        self._ip(sw, "tuntap", "add", tap_a, "mode", "tap")
        self._ip(sw, "tuntap", "add", tap_b, "mode", "tap")
        self._ip(sw, "link", "add", bridge, "type", "bridge")
        self._ip(sw, "link", "set", tap_a, "master", bridge)
        self._ip(sw, "link", "set", tap_b, "master", "br0")
        for dev in (tap_a, tap_b, bridge):
            self._ip(sw, "link", "set", dev, "up")
        with open(sock + ".log", "wb") as log:
            run(["ip", "netns", "exec", sw, "vde_switch", "--daemon", "--hub", "--tap", tap_a, "--sock", sock,
                 "--pidfile", pidfile])
        # wirefilter reads commands from its standard input and ends with it: the pipe stays
        # open for as long as the delay lasts.
        log = open(sock + "-wirefilter.log", "wb")
        wirefilter = subprocess.Popen(
            ["ip", "netns", "exec", sw, "wirefilter", "-v", "%s:tap://%s" % (sock, tap_b),
             "-d", "%d+%d" % (ms, jitter)],
            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.delayed = (host, wirefilter, pidfile)
        # Both ends attached before the host's port moves over.
        deadline = time.monotonic() + 10
        while not self._carrier(tap_a) or not self._carrier(tap_b):
            if wirefilter.poll() is not None or time.monotonic() > deadline:
                raise NetError("vde_switch or wirefilter did not attach to the taps:\n%s" % self._delay_logs(sock))
            time.sleep(0.05)
        self._ip(sw, "link", "set", port, "nomaster")
        self._ip(sw, "link", "set", port, "master", bridge)

    def _carrier(self, dev):
        info = json.loads(self._ip(self.switch, "-j", "link", "show", dev).stdout)
        return "LOWER_UP" in info[0].get("flags", [])

    def _delay_logs(self, sock):
        out = ""
        for suffix in (".log", "-wirefilter.log"):
            try:
                with open(sock + suffix) as f:
                    out += f.read()
            except OSError:
                pass
        return out

    def undelay(self):
        if not self.delayed:
            return
        host, wirefilter, pidfile = self.delayed
        self.delayed = None
        sw = self.switch
        port, bridge, tap_a, tap_b = "p-" + host, "d-" + host, "da-" + host, "db-" + host
        self._ip(sw, "link", "set", port, "nomaster")
        self._ip(sw, "link", "set", port, "master", "br0")
        self._end_delay_processes(wirefilter, pidfile)
        for dev in (bridge, tap_a, tap_b):
            run(["ip", "-n", sw, "link", "del", dev], check=False)

    @staticmethod
    def _end_delay_processes(wirefilter, pidfile):
        if wirefilter.poll() is None:
            wirefilter.kill()
        wirefilter.wait(10)
        if wirefilter.stdin:
            wirefilter.stdin.close()
        try:
            with open(pidfile) as f:
                pid = int(f.read().strip())
            os.kill(pid, signal.SIGTERM)
            for _ in range(50):
                if not _alive(pid):
                    break
                time.sleep(0.1)
            else:
                os.kill(pid, signal.SIGKILL)
        except (OSError, ValueError):
            pass

    def remove(self):
        """Every process still in a namespace of this run, then the namespaces (and with them
        every link and tap)."""
        if self.delayed:
            _, wirefilter, pidfile = self.delayed
            self.delayed = None
            self._end_delay_processes(wirefilter, pidfile)
        for name in reversed(self.namespaces):
            _kill_namespace(name)
        self.namespaces = []
        release_netns_dir()

    def leftovers(self):
        """Namespaces of this run that still exist."""
        names = run(["ip", "netns", "list"], check=False).stdout.split()
        return [n for n in names if n.startswith(self.tag + "-")]
