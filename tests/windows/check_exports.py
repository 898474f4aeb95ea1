#!/usr/bin/python3
"""Checks that a DLL exports what the linker version script lets out on Linux, and nothing else.

The script's global C++ patterns are the contract: a quoted one names one function exactly, an
unquoted one is a glob over demangled names. Every export must match one pattern, and every
pattern exactly one export.
Usage: check_exports.py <Tavix.map> <DLL> <toolchain prefix, e.g. x86_64-w64-mingw32->
"""

import fnmatch
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, main_of  # noqa: E402


def patterns(map_file):
    with open(map_file) as f:
        text = f.read()
    block = re.search(r'global:\s*extern\s+"C\+\+"\s*\{(.*?)\};', text, re.S)
    check(block, "no global extern \"C++\" block in " + map_file)
    return [p.strip() for p in block.group(1).split(";") if p.strip()]


def exports(dll, tools):
    dump = subprocess.run([tools + "objdump", "-p", dll], check=True, capture_output=True, text=True,
                          timeout=120).stdout
    table = dump.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    mangled = [m.group(1) for m in re.finditer(r"^\s*\[\s*\d+\]\s+(\S+)$", table, re.M)]
    demangled = subprocess.run([tools + "c++filt"], input="\n".join(mangled), check=True, capture_output=True,
                               text=True, timeout=120).stdout.splitlines()
    return demangled


def matches(pattern, name):
    if pattern.startswith('"'):
        return name == pattern.strip('"')
    return fnmatch.fnmatchcase(name, pattern)


def main(argv):
    wanted = patterns(argv[1])
    names = exports(argv[2], argv[3])
    problems = []
    for name in names:
        if not any(matches(p, name) for p in wanted):
            problems.append("exported, not in the map: " + name)
    for pattern in wanted:
        hits = [n for n in names if matches(pattern, n)]
        if len(hits) != 1:
            problems.append("%s matches %d exports: %s" % (pattern, len(hits), hits))
    check(not problems, "\n".join(problems))
    print("%d exports, one per pattern of %s" % (len(names), argv[1]))


if __name__ == "__main__":
    sys.exit(main_of(main, sys.argv))
