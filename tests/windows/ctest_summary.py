#!/usr/bin/python3
"""Sums up the Windows tree's ctest run from its JUnit file (ctest --output-junit) and its exit
status: each failed test with the end of its output, the skipped ones' count, the tests whose
Wine process ran again (checks.py's retry rule says so in their output), and last
"windows: N passed, M failed". A run that failed, or ran nothing, without a failed test counts
as one failure.

Usage: ctest_summary.py <JUnit file> <ctest's exit status>
"""

import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import RAN_AGAIN, main_of  # noqa: E402


def main(argv):
    try:
        cases = list(ET.parse(argv[1]).getroot().iter("testcase"))
    except (OSError, ET.ParseError) as ex:
        print("no JUnit file from ctest: %s" % ex)
        cases = []
    status = argv[2]
    passed = failures = skipped = 0
    again = []
    for case in cases:
        out = case.findtext("system-out") or ""
        again += ["%s: %s" % (case.get("name"), line[len(RAN_AGAIN):]) for line in out.splitlines()
                  if line.startswith(RAN_AGAIN)]
        if case.get("status") == "fail" or case.find("failure") is not None:
            failures += 1
            print("FAIL %s\n%s" % (case.get("name"), "\n".join(out.splitlines()[-40:])))
        elif case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    for line in again:
        print(RAN_AGAIN + line)
    if failures == 0 and (status != "0" or not cases):
        print("ctest ended with status %s" % status)
        failures = 1
    print("%d skipped (the console cases need a console: the host driver runs them)" % skipped)
    print("windows: %d passed, %d failed" % (passed, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main_of(main, sys.argv))
