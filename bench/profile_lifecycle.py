#!/usr/bin/python3
"""Instructions and system calls of one start and one stop of each server given.

Each server is started once under callgrind and once under strace -f, answers one ping and is
then stopped with SIGTERM. Callgrind's counters are dumped just before the signal, so the
first part is the start-up (loading included) and the second the shutdown; the system calls
are split where the signal is taken. Instruction counts are the same on every run whatever
the load; system-call counts of futex vary with which thread gets where first.

Usage: bench/profile_lifecycle.py --bin-dir build/bench [--out-dir DIR] [SERVER ...]
(default servers: bench_server_ice and bench_server_tavix of --bin-dir).
"""

import argparse
import collections
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

ICE_OPTIONS = ["--Ice.MessageSizeMax=4096"]  # as run_bench.py starts them


def started(cmd, client, log_path):
    """Starts cmd, waits for its READY line and pings it once; returns the process."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=open(log_path, "wb"))
    line = proc.stdout.readline().decode()
    if not line.startswith("READY "):
        proc.kill()
        proc.wait(timeout=20)
        raise RuntimeError("%s printed no READY line (see %s)" % (cmd[-2], log_path))
    subprocess.run([client, "latency", line[6:].strip(), "--iterations", "1", "--warmup", "0"] + ICE_OPTIONS,
                   check=True, stdout=subprocess.DEVNULL, timeout=60)
    return proc


def stopped(proc, pid):
    os.kill(pid, signal.SIGTERM)
    if proc.wait(timeout=60) != 0:
        raise RuntimeError("the server did not exit cleanly on SIGTERM")


def instructions_by_object(path):
    """Exclusive instructions per object of a callgrind file (its name compression undone)."""
    names = {"ob": {}, "fn": {}, "fl": {}}
    ob = None
    per = collections.Counter()
    skip = False
    for line in open(path):
        m = re.match(r"^(c?)(ob|fn|fl|fi|fe)=(?:\((\d+)\))?\s*(.*)$", line.rstrip("\n"))
        if m:
            called, kind, idx, name = m.groups()
            table = names["fl" if kind in ("fi", "fe") else kind]
            if idx and name:
                table[idx] = name
            if not called and kind == "ob":
                ob = table.get(idx, name) if idx else name
            continue
        if line.startswith("calls="):
            skip = True  # the next cost line is the call's inclusive cost
            continue
        if line[:1].isdigit() or line[:1] in "+-*":
            if skip:
                skip = False
                continue
            parts = line.split()
            if len(parts) >= 2:
                per[os.path.basename(ob or "?")] += int(parts[1])
    return per


def label(server):
    return os.path.relpath(server)


def callgrind(server, client, out_dir, n):
    base = os.path.join(out_dir, "callgrind-%d-%s" % (n, os.path.basename(server)))
    cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + base + ".%p", server] + ICE_OPTIONS
    proc = started(cmd, client, base + ".log")
    time.sleep(0.5)
    subprocess.run(["callgrind_control", "--dump=before SIGTERM", str(proc.pid)], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    time.sleep(1.0)  # callgrind takes the request at its next scheduling point
    stopped(proc, proc.pid)
    startup, shutdown = base + ".%d.1" % proc.pid, base + ".%d" % proc.pid
    for f in (startup, shutdown):
        if not os.path.exists(f):
            raise RuntimeError("callgrind wrote no " + f)
    return instructions_by_object(startup), instructions_by_object(shutdown)


def strace(server, client, out_dir, n):
    trace = os.path.join(out_dir, "strace-%d-%s" % (n, os.path.basename(server)))
    proc = started(["strace", "-f", "-o", trace, server] + ICE_OPTIONS, client, trace + ".log")
    time.sleep(0.5)
    children = subprocess.run(["ps", "-o", "pid=", "--ppid", str(proc.pid)], stdout=subprocess.PIPE,
                              check=True).stdout.split()
    stopped(proc, int(children[0]))
    start, stop = collections.Counter(), collections.Counter()
    part = start
    for line in open(trace):
        rest = line.split(None, 1)[1] if " " in line else ""
        if part is start and "SIGTERM" in rest and "rt_sigtimedwait" in rest:
            part = stop  # the signal handler's thread has taken it
            continue
        m = re.match(r"(\w+)\(", rest)
        if m:
            part[m.group(1) + (" (ENOENT)" if "ENOENT" in rest else "")] += 1
    return start, stop


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--out-dir", help="where the raw outputs go (default: a temporary directory)")
    ap.add_argument("servers", nargs="*")
    p = ap.parse_args()
    servers = p.servers or [os.path.join(p.bin_dir, s) for s in ("bench_server_ice", "bench_server_tavix")]
    client = os.path.join(p.bin_dir, "bench_client_ice")
    out_dir = p.out_dir or tempfile.mkdtemp(prefix="profile-lifecycle-")
    os.makedirs(out_dir, exist_ok=True)
    rows = []
    for n, server in enumerate(servers):
        ir = callgrind(server, client, out_dir, n)
        calls = strace(server, client, out_dir, n)
        rows.append((server, ir, calls))
    print("| server | start-up instructions | of which the dynamic loader | shutdown instructions "
          "| start-up system calls | shutdown system calls |")
    print("|---|---|---|---|---|---|")
    for server, (start_ir, stop_ir), (start_calls, stop_calls) in rows:
        loader = sum(v for k, v in start_ir.items() if k.startswith("ld-linux"))
        print("| %s | %d | %d | %d | %d | %d |" % (label(server), sum(start_ir.values()), loader,
                                                   sum(stop_ir.values()), sum(start_calls.values()),
                                                   sum(stop_calls.values())))
    if len(rows) >= 2:
        (_, (a_start, a_stop), (a_calls, a_stop_calls)), (_, (b_start, b_stop), (b_calls, b_stop_calls)) = rows[-1], rows[0]
        for title, a, b in (("start-up instructions by object", a_start, b_start),
                            ("shutdown instructions by object", a_stop, b_stop),
                            ("start-up system calls", a_calls, b_calls),
                            ("shutdown system calls", a_stop_calls, b_stop_calls)):
            diff = {k: a[k] - b[k] for k in set(a) | set(b) if a[k] != b[k]}
            print("\n%s, %s minus %s: %s" % (title, label(rows[-1][0]), label(rows[0][0]),
                                             ", ".join("%s %+d" % kv for kv in sorted(diff.items(),
                                                                                      key=lambda kv: -abs(kv[1])))))
    print("\nraw outputs in " + out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
