#!/usr/bin/env python3
"""Ice comes before the library in a host's symbol lookup order: in the shared objects the
host needs, as its link wrote them (its NEEDED entries), and in the order the dynamic loader
searches them. The loader looks a symbol up in each object of that order until one has it, so
a library ahead of Ice costs every lookup of Ice's symbols at start-up one more table.

Usage: check_lookup_order.py <host>...
       check_lookup_order.py --run <host> [args...]

Without --run each host's order is the one the loader would load them in
(LD_TRACE_LOADED_OBJECTS, as ldd lists it: for the objects loaded at start, the order it
searches them). With --run the host runs to its end under LD_DEBUG=scopes, and the order is
the main program's lookup scope as the loader prints it; the host must end with status 0.
The environment (LD_LIBRARY_PATH, say) is passed on.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import TIMEOUT, check, main_of  # noqa: E402

ICE = re.compile(r"^libIce\.so\.\d+$")
LIBRARY = re.compile(r"^libTavix\.so\.\d+$")


def needed(host):
    out = subprocess.run(["readelf", "-d", host], stdout=subprocess.PIPE, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", out)


def loaded(host):
    """The objects the loader loads at start, in its order, by file name."""
    env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
    out = subprocess.run([host], env=env, stdout=subprocess.PIPE, text=True, timeout=TIMEOUT, check=True).stdout
    names = []
    for line in out.splitlines():
        m = re.match(r"^\s*(\S+)(?: => (\S+))?", line)
        if m:
            names.append(os.path.basename(m.group(2) or m.group(1)))
    return names


def scope(host, args):
    """The main program's lookup scope, from LD_DEBUG=scopes of a whole run."""
    env = dict(os.environ, LD_DEBUG="scopes")
    p = subprocess.run([host] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       errors="replace", timeout=TIMEOUT)
    check(p.returncode == 0, "%s ended with status %d:\n%s" % (host, p.returncode, p.stderr[-3000:]))
    m = re.search(r"^\s*\d+:\s+scope 0: (.*)$", p.stderr, re.M)
    check(m, "LD_DEBUG=scopes printed no scope for %s:\n%s" % (host, p.stderr[-3000:]))
    return [os.path.basename(name) for name in m.group(1).split()]


def ice_first(what, host, names):
    ice = [i for i, name in enumerate(names) if ICE.match(name)]
    library = [i for i, name in enumerate(names) if LIBRARY.match(name)]
    check(ice and library, "%s of %s name no libIce and libTavix: %s" % (what, host, names))
    check(ice[0] < library[0], "%s of %s: libTavix before libIce: %s" % (what, host, " ".join(names)))


def main(argv):
    run = argv[:1] == ["--run"]
    hosts = [argv[1]] if run else argv
    check(hosts, "no host given")
    for host in hosts:
        ice_first("the NEEDED entries", host, needed(host))
        if run:
            ice_first("the lookup scope", host, scope(host, argv[2:]))
        else:
            ice_first("the load order", host, loaded(host))
        print("ok: %s: libIce before libTavix" % host)


if __name__ == "__main__":
    sys.exit(main_of(main, sys.argv[1:]))
