#!/usr/bin/python3
"""Counts a ctest run from its JUnit file (ctest --output-junit) and its exit status: prints each
failed test with the end of its output, the skipped ones' count, and last "ctest: N passed, M
failed". A run that failed, or ran nothing, without a failed case counts as one failure.

Under load Wine sometimes fails to start a process at all: the test then fails at once having
written nothing, not even GoogleTest's first line. Such tests are named by --never-started and
run once more; the second run's JUnit file then stands for them.

Usage: ctest_summary.py <JUnit file> <ctest's exit status> [<rerun's JUnit file> <its status>]
       ctest_summary.py --never-started <JUnit file>
"""

import sys
import xml.etree.ElementTree as ET


def cases_of(path):
    try:
        return list(ET.parse(path).getroot().iter("testcase")), None
    except (OSError, ET.ParseError) as ex:
        return [], ex


def failed(case):
    return case.get("status") == "fail" or case.find("failure") is not None


def never_started(case):
    # gtest_main's first line, which every test process of ours prints before anything else.
    return failed(case) and "Running main() from" not in (case.findtext("system-out") or "")


def summary(argv):
    cases, error = cases_of(argv[1])
    if error:
        print("no JUnit file from ctest: %s" % error)
    status = argv[2]
    if len(argv) > 4:
        again, error = cases_of(argv[3])
        if error:
            print("no JUnit file from the second run: %s" % error)
        again = {c.get("name"): c for c in again}
        for name in sorted(again):
            print("ran again once, as its Wine process had not started: %s" % name)
        cases = [again.get(c.get("name"), c) for c in cases]
        # The first run's status stands only for failures the second run did not take up.
        if not any(failed(c) and c.get("name") not in again for c in cases):
            status = argv[4]
    passed = failures = skipped = 0
    for case in cases:
        if failed(case):
            failures += 1
            out = case.findtext("system-out") or ""
            print("FAIL %s\n%s" % (case.get("name"), "\n".join(out.splitlines()[-40:])))
        elif case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    if failures == 0 and (status != "0" or not cases):
        print("ctest ended with status %s" % status)
        failures = 1
    print("%d skipped (the console cases need a console: the driver runs them)" % skipped)
    print("ctest: %d passed, %d failed" % (passed, failures))
    return 1 if failures else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--never-started":
        for case in cases_of(argv[2])[0]:
            if never_started(case):
                print(case.get("name"))
        return 0
    return summary(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
