#!/usr/bin/env python3
"""The shared objects the library needs, exactly. Each one more that a host loads first
costs every symbol lookup of the libraries after it at start-up; the metrics' libraries
belong to the metrics module, loaded only by a run that serves metrics.

Usage: check_needed.py <library> <needed>...
"""

import re
import subprocess
import sys

library, wanted = sys.argv[1], sorted(sys.argv[2:])
out = subprocess.run(["readelf", "-d", library], stdout=subprocess.PIPE, text=True, check=True).stdout
needed = sorted(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", out))
if needed != wanted:
    sys.exit("FAIL: %s needs %s, not %s" % (library, needed, wanted))
print("ok: " + " ".join(needed))
