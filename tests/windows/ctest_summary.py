#!/usr/bin/python3
"""Counts a ctest run from its JUnit file (ctest --output-junit) and its exit status: prints each
failed test with the end of its output, the skipped ones' count, and last "ctest: N passed, M
failed". A run that failed, or ran nothing, without a failed case counts as one failure.
Usage: ctest_summary.py <JUnit file> <ctest's exit status>
"""

import sys
import xml.etree.ElementTree as ET


def main(argv):
    passed = failed = skipped = 0
    try:
        cases = list(ET.parse(argv[1]).getroot().iter("testcase"))
    except (OSError, ET.ParseError) as ex:
        cases = []
        print("no JUnit file from ctest: %s" % ex)
    for case in cases:
        if case.get("status") == "fail" or case.find("failure") is not None:
            failed += 1
            out = case.findtext("system-out") or ""
            print("FAIL %s\n%s" % (case.get("name"), "\n".join(out.splitlines()[-40:])))
        elif case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    if failed == 0 and (argv[2] != "0" or not cases):
        print("ctest ended with status %s" % argv[2])
        failed = 1
    print("%d skipped (the console cases need a console: the driver runs them)" % skipped)
    print("ctest: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
