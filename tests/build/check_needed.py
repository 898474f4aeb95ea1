#!/usr/bin/env python3
"""The shared objects the library needs, exactly. Each one more that a host loads first
costs every symbol lookup of the libraries after it at start-up; the metrics' libraries
belong to the metrics module, loaded only by a run that serves metrics.

Usage: check_needed.py <library> <needed>...
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, main_of  # noqa: E402


def main(library, *wanted):
    out = subprocess.run(["readelf", "-d", library], stdout=subprocess.PIPE, text=True, check=True,
                         timeout=60).stdout
    needed = sorted(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", out))
    check(needed == sorted(wanted), "%s needs %s, not %s" % (library, needed, sorted(wanted)))
    print("ok: " + " ".join(needed))


if __name__ == "__main__":
    sys.exit(main_of(main, *sys.argv[1:]))
