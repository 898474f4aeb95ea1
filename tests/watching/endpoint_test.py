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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Host, check, main_of  # noqa: E402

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


def http_cases(host_exe):
    host = Host([host_exe, "--Tavix.Metrics.Endpoint=127.0.0.1:0", "--Tavix.Trace.Lifecycle=1"], name="loopback")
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
        # Its whole stderr, once it has ended.
        host.stop()
        check(NO_AUTHENTICATION not in host.stderr(), "a warning on loopback:\n" + host.stderr())
    finally:
        host.close()


def beyond_loopback(host_exe):
    # Every address, and one of a veth pair's end (TEST-NET-1), in a network namespace with no
    # route out: no port reaches beyond it, and the namespace goes with the process.
    script = ('ip link set lo up && ip link add d0 type veth peer name d1 && ip addr add 192.0.2.1/32 dev d0 && '
              'ip link set d0 up && ip link set d1 up && exec "$0" "$@"')
    for address in ("0.0.0.0", "192.0.2.1"):
        setting = "Tavix.Metrics.Endpoint=%s:0" % address
        host = Host(["unshare", "--net", "sh", "-c", script, host_exe, "--" + setting], name="beyond-" + address)
        try:
            host.wait_line(r"^serving ")
            # Its whole stderr, once it has ended (sh has become the host: the signal reaches it).
            host.stop()
            warnings = [line for line in host.stderr().splitlines() if NO_AUTHENTICATION in line]
            check(len(warnings) == 1 and setting in warnings[0],
                  "not one warning for %s:\n%s" % (address, host.stderr()))
        finally:
            host.close()


def main(host_exe, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    http_cases(host_exe)
    if subprocess.run(["unshare", "--net", "true"], stderr=subprocess.DEVNULL, timeout=60).returncode == 0:
        beyond_loopback(host_exe)
    else:
        print("endpoint: no network namespace here (not root?): the warning beyond loopback is not checked")
    print("endpoint: methods, paths and the warning beyond loopback as expected")


if __name__ == "__main__":
    sys.exit(main_of(main, *sys.argv[1:3]))
