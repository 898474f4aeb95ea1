#!/usr/bin/env python3
"""Checks that no file of src/ includes from a room above its own, in the order src/README.md
gives, and that every room of src/ is in that order.

Usage: check_rooms.py <source dir>
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, main_of  # noqa: E402


def rooms(src):
    """The rooms of src/README.md's numbered list, from the bottom up."""
    with open(os.path.join(src, "README.md"), encoding="utf-8") as f:
        return re.findall(r"^\d+\. `([a-z]+)/`", f.read(), re.M)


def includes(path):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if m:
                yield number, m.group(1)


def main():
    src = os.path.join(sys.argv[1], "src")
    order = rooms(src)
    check(order, "src/README.md lists no rooms")
    on_disk = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    check(sorted(order) == on_disk, "src/README.md lists the rooms %s, src/ has %s" % (sorted(order), on_disk))
    floor = {room: i for i, room in enumerate(order)}
    wrong = []
    for room in order:
        for name in sorted(os.listdir(os.path.join(src, room))):
            for number, included in includes(os.path.join(src, room, name)):
                target = included.split("/")[0] if "/" in included else room
                check(target in floor, "src/%s/%s:%d includes %s, which is in no room" % (room, name, number, included))
                if floor[target] > floor[room]:
                    wrong.append("src/%s/%s:%d includes %s (%s is above %s)" % (room, name, number, included, target,
                                                                                room))
    check(not wrong, "includes that run back up:\n  " + "\n  ".join(wrong))
    print("rooms: %s, no include runs back up" % " < ".join(order))


if __name__ == "__main__":
    sys.exit(main_of(main))
