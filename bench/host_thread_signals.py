#!/usr/bin/python3
"""An experiment, not a test: what a process-directed SIGTERM does to a host that broke the
rule on signals, with a thread made before Start that leaves SIGINT, SIGTERM and SIGHUP
unblocked.

The kernel hands such a signal to any thread of the process that does not block it: either
Ice's signal thread (an orderly end, exit status 0) or the host's thread, where the default
action ends the process at once. The library promises neither; this counts which one came.

Usage: bench/host_thread_signals.py <rel_server> [iterations]
(rel_server is built with the tests: build/tests/reliability/rel_server.)
Prints: figure: unprotected-host-thread iterations=N clean=C killed=K other=O
"""

import signal
import subprocess
import sys
import threading


def wait_for_line(process, text, timeout):
    """Reads the server's output until a line holds text; False when none does in time."""
    found = threading.Event()

    def read():
        for line in process.stdout:
            if text in line:
                found.set()
        # Reading on to the end keeps the server from blocking on a full pipe.

    threading.Thread(target=read, daemon=True).start()
    return found.wait(timeout)


def one_run(server):
    process = subprocess.Popen([server, "--Ice.PrintAdapterReady=1", "--host-thread=unprotected"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        # The host thread prints its line before Start; "serving" comes from the business function.
        if not wait_for_line(process, "serving ", 30):
            return None
        process.send_signal(signal.SIGTERM)
        return process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    server = sys.argv[1]
    iterations = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    counts = {"clean": 0, "killed": 0, "other": 0}
    for _ in range(iterations):
        status = one_run(server)
        if status == 0:
            counts["clean"] += 1
        elif status == -signal.SIGTERM:
            counts["killed"] += 1
        else:
            counts["other"] += 1
    print("figure: unprotected-host-thread iterations=%d clean=%d killed=%d other=%d"
          % (iterations, counts["clean"], counts["killed"], counts["other"]))


if __name__ == "__main__":
    main()
