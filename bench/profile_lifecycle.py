#!/usr/bin/python3
"""Instructions and system calls of one start and one stop of each server given.

Each server is started under callgrind, answers one ping and is then stopped with SIGTERM.
Callgrind's counters are dumped just before the signal, so the first part is the start-up
(loading included) and the second the shutdown. Then it is started once more under strace -f,
its system calls split where the signal is taken. Every server runs under a name of the same
length (a symbolic link in the output directory), from the same directory and with the same
environment, since the loader's and the C library's work depends on the length of the
program's name. The servers take turns, each started --runs times; the tables give medians
and each server's ratios to the first one. Instruction counts barely move from run to run
whatever the load; system-call counts of futex vary with which thread gets where first.

Usage: bench/profile_lifecycle.py --bin-dir build/bench [--runs N] [--out-dir DIR] [--json FILE] [SERVER ...]
(default servers: bench_server_ice and bench_server_tavix of --bin-dir; --json also writes the
medians and every run's counts, by server as given).
"""

import argparse
import collections
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ICE_OPTIONS = ["--Ice.MessageSizeMax=4096"]  # as run_bench.py starts them
LOADER = "ld-linux"


def started(cmd, client, log_path):
    """Starts cmd, waits for its READY line and pings it once; returns the process."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=open(log_path, "wb"))
    line = proc.stdout.readline().decode()
    if not line.startswith("READY "):
        proc.kill()
        proc.wait(timeout=20)
        raise RuntimeError("%s printed no READY line (see %s)" % (cmd, log_path))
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


def callgrind(server, client, base):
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


def strace(server, client, trace):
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


def median_counter(counters):
    """Per key, the median over the runs."""
    keys = set().union(*counters)
    return collections.Counter({k: statistics.median(c[k] for c in counters) for k in keys})


def figure(value):
    return "%d" % value if value == int(value) else "%.1f" % value


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--runs", type=int, default=5, help="starts of each server under callgrind (default 5)")
    ap.add_argument("--out-dir", help="where the raw outputs go (default: a temporary directory)")
    ap.add_argument("--json", help="write the figures here too")
    ap.add_argument("servers", nargs="*")
    p = ap.parse_args()
    servers = p.servers or [os.path.join(p.bin_dir, s) for s in ("bench_server_ice", "bench_server_tavix")]
    client = os.path.abspath(os.path.join(p.bin_dir, "bench_client_ice"))
    out_dir = os.path.abspath(p.out_dir or tempfile.mkdtemp(prefix="profile-lifecycle-"))
    os.makedirs(out_dir, exist_ok=True)
    # The same name length for every server: a link named by its position.
    links = []
    for n, server in enumerate(servers):
        link = os.path.join(out_dir, "server-%02d" % n)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.abspath(server), link)
        links.append(link)
    runs = {s: [] for s in servers}
    calls = {}
    for run in range(p.runs):
        for n, (server, link) in enumerate(zip(servers, links)):
            runs[server].append(callgrind(link, client, os.path.join(out_dir, "callgrind-%d-%02d" % (run, n))))
    for n, (server, link) in enumerate(zip(servers, links)):
        calls[server] = strace(link, client, os.path.join(out_dir, "strace-%02d" % n))

    def loader(counter):
        return sum(v for k, v in counter.items() if k.startswith(LOADER))

    rows = []
    for server in servers:
        starts = [start for start, _ in runs[server]]
        stops = [stop for _, stop in runs[server]]
        rows.append({
            "server": server,
            "start": statistics.median(sum(c.values()) for c in starts),
            "loader": statistics.median(loader(c) for c in starts),
            "stop": statistics.median(sum(c.values()) for c in stops),
            "start_by_object": median_counter(starts),
            "stop_by_object": median_counter(stops),
            "spread": (max(sum(c.values()) for c in starts) - min(sum(c.values()) for c in starts),
                       max(sum(c.values()) for c in stops) - min(sum(c.values()) for c in stops)),
        })
    if p.json:
        with open(p.json, "w") as f:
            json.dump({row["server"]: {
                "startup": row["start"], "loader": row["loader"], "shutdown": row["stop"],
                "startup_runs": [sum(c.values()) for c, _ in runs[row["server"]]],
                "shutdown_runs": [sum(c.values()) for _, c in runs[row["server"]]],
                "startup_calls": sum(calls[row["server"]][0].values()),
                "shutdown_calls": sum(calls[row["server"]][1].values())} for row in rows}, f, indent=1)
    base = rows[0]
    print("Medians of %d runs each, the servers taking turns; ratios to %s.\n" % (p.runs, os.path.relpath(base["server"])))
    print("| server | start-up instructions | ratio | of which the dynamic loader | shutdown instructions | ratio "
          "| spread over the runs (start-up, shutdown) | start-up system calls | shutdown system calls |")
    print("|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        start_calls, stop_calls = calls[row["server"]]
        print("| %s | %s | %.4f | %s (%+d) | %s | %.4f | %s, %s | %d | %d |" % (
            os.path.relpath(row["server"]), figure(row["start"]), row["start"] / base["start"], figure(row["loader"]),
            row["loader"] - base["loader"], figure(row["stop"]), row["stop"] / base["stop"], figure(row["spread"][0]),
            figure(row["spread"][1]), sum(start_calls.values()), sum(stop_calls.values())))
    for row in rows[1:]:
        a_calls, a_stop_calls = calls[row["server"]]
        b_calls, b_stop_calls = calls[base["server"]]
        for title, a, b in (("start-up instructions by object", row["start_by_object"], base["start_by_object"]),
                            ("shutdown instructions by object", row["stop_by_object"], base["stop_by_object"]),
                            ("start-up system calls", a_calls, b_calls),
                            ("shutdown system calls", a_stop_calls, b_stop_calls)):
            # The programs themselves differ by name: compared as "the program".
            a = {("the program" if k == os.path.basename(row["server"]) else k): v for k, v in a.items()}
            b = {("the program" if k == os.path.basename(base["server"]) else k): v for k, v in b.items()}
            diff = {k: a.get(k, 0) - b.get(k, 0) for k in set(a) | set(b) if a.get(k, 0) != b.get(k, 0)}
            print("\n%s, %s minus %s: %s" % (title, os.path.relpath(row["server"]), os.path.relpath(base["server"]),
                                             ", ".join("%s %s" % (k, ("%+d" if v == int(v) else "%+.1f") % v)
                                                       for k, v in sorted(diff.items(), key=lambda kv: -abs(kv[1])))))
    print("\nraw outputs in " + out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
