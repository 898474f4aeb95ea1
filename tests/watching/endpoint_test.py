#!/usr/bin/python3
"""The metrics endpoint as HTTP clients expect it, and what it says of where it listens.

GET and HEAD on exactly /metrics answer 200 with the text format (HEAD with no body); another
method there answers 405 with Allow; another path 404. An endpoint on loopback logs no
warning; one on 0.0.0.0 or on another address of the machine (in a network namespace of the
test's own, with no route out) logs exactly one, that it has no authentication.

Usage: endpoint_test.py <watched_host> <work dir>
"""

import http.client
import os
import shutil
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prometheus_test import Process  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Failure, check  # noqa: E402

NO_AUTHENTICATION = "no authentication"

# (method, path, status, body expected)
REQUESTS = [
    ("GET", "/metrics", 200, True),
    ("GET", "/metrics?name=x", 200, True),
    ("HEAD", "/metrics", 200, False),
    ("POST", "/metrics", 405, None),
    ("PUT", "/metrics", 405, None),
    ("DELETE", "/metrics", 405, None),
    ("GET", "/metricsX", 404, None),
    ("GET", "/metrics/", 404, None),
    ("GET", "/", 404, None),
    ("HEAD", "/other", 404, None),
]


def http_cases(host_exe, work):
    host = Process("loopback", [host_exe, "--Tavix.Metrics.Endpoint=127.0.0.1:0", "--Tavix.Trace.Lifecycle=1"], work)
    try:
        host.wait_line(r"^serving ")
        url = urllib.parse.urlparse(host.wait_line(r"metrics at (http://\S+)", source="stderr").group(1))
        for method, path, status, body in REQUESTS:
            connection = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
            try:
                connection.request(method, path, body=b"x=1" if method in ("POST", "PUT") else None)
                response = connection.getresponse()
                text = response.read().decode(errors="replace")
            finally:
                connection.close()
            what = "%s %s: %d %s" % (method, path, response.status, response.getheaders())
            check(response.status == status, "%s, not %d" % (what, status))
            if status == 200:
                check(response.getheader("Content-Type", "").startswith("text/plain; version=0.0.4"), what)
                check(("# TYPE tavix_ready gauge" in text) == body, "%s: body %r" % (what, text[:200]))
            if status == 405:
                check(response.getheader("Allow") == "GET, HEAD", what)
        check(NO_AUTHENTICATION not in host.stderr(), "a warning on loopback:\n" + host.stderr())
    finally:
        host.stop()


def beyond_loopback(host_exe, work):
    # Every address, and one of a veth pair's end (TEST-NET-1), in a network namespace with no
    # route out: no port reaches beyond it, and the namespace goes with the process.
    script = ('ip link set lo up && ip link add d0 type veth peer name d1 && ip addr add 192.0.2.1/32 dev d0 && '
              'ip link set d0 up && ip link set d1 up && exec "$0" "$@"')
    for address in ("0.0.0.0", "192.0.2.1"):
        setting = "Tavix.Metrics.Endpoint=%s:0" % address
        host = Process("beyond-" + address, ["unshare", "--net", "sh", "-c", script, host_exe, "--" + setting], work)
        try:
            host.wait_line(r"^serving ")
            warnings = [line for line in host.stderr().splitlines() if NO_AUTHENTICATION in line]
            check(len(warnings) == 1 and setting in warnings[0],
                  "not one warning for %s:\n%s" % (address, host.stderr()))
        finally:
            host.stop()


def main():
    host_exe, work = sys.argv[1:3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        http_cases(host_exe, work)
        if subprocess.run(["unshare", "--net", "true"], stderr=subprocess.DEVNULL).returncode == 0:
            beyond_loopback(host_exe, work)
        else:
            print("endpoint: no network namespace here (not root?): the warning beyond loopback is not checked")
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    print("endpoint: methods, paths and the warning beyond loopback as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
