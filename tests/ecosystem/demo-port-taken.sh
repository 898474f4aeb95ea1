#!/bin/sh
# Runs scripts/demo while another process holds 127.0.0.1:10000, the port of the example's
# app.cfg: the demo must say so and serve on a port from the system.
# Usage: demo-port-taken.sh <source dir> <log file>
set -u
src=$1
log=$2
ready=$(mktemp)
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket()
# As a server would: a connection of an earlier run still in TIME_WAIT must not stop the bind.
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", 10000))
    s.listen()
except OSError:
    pass  # taken already, which is all the same to the demo
print("held", flush=True)
time.sleep(600)
' >"$ready" &
holder=$!
trap 'kill "$holder" 2>/dev/null; rm -f "$ready"' EXIT
# The demo looks at the port once, before it builds: it must be held by then. A cold Python on
# a busy machine can take seconds to start.
for _ in $(seq 600); do
    grep -q held "$ready" && break
    sleep 0.1
done
if ! grep -q held "$ready"; then
    echo "FAIL: the process that holds 127.0.0.1:10000 did not start within 60 s" >&2
    exit 1
fi
status=0
timeout 600 "$src/scripts/demo" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q "10000 is in use" "$log" || ! grep -q "Hello, Python client" "$log"; then
    cat "$log" >&2
    echo "FAIL: scripts/demo with 127.0.0.1:10000 held (status $status)" >&2
    exit 1
fi
echo "ok: the demo ran with its port held"
