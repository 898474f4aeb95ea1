#!/usr/bin/python3
"""Runs the benchmark suite and writes its report.

Stacks: A (the library), B (bare Ice), and when built C (gRPC), D (Apache Thrift) and
E (Cap'n Proto). Every round starts fresh servers and runs each figure's client against every
stack in turn, the order rotating from round to round; ratios are taken within a round, side
by side, then summarised as the median with min and max over the rounds.

Then the thread pool: A with Ice.ThreadPool.Server.Size 1, 2, 4 and 8 under 8 clients calling
an operation that holds its dispatch thread 1 ms, asleep or burning CPU, and the empty ping; the
sizes take turns within each round.

Then where A's start-up goes: B, A, and B with each of A's additions alone (the library loaded,
the two milestone lines, the business thread) and with all three, taking turns over many short
rounds, since a start-up is a few milliseconds and a shared machine's noise is as large. Each
start is also stopped and timed (SIGTERM to exit). With --lifecycle, only that breakdown, and
beside it each variant's start and stop counted in instructions under callgrind
(bench/profile_lifecycle.py, --instruction-runs of each); --server-cpu and --client-cpu put
every server on one CPU and the client on another, and --variant KEY=SERVER adds a server
(another build's, say) to the ones taking turns.

With --metrics-cost, only the cost of Tavix.Metrics.Endpoint: A against A serving its
metrics at a loopback port that a scraper reads every second, latency and 8-client calls per
second against 8 dispatch threads (so that the metrics' own lock is contended), side by side
in each round, the order alternating.

Writes into --out-dir: results.json (every figure of every round), table.md (the tables
of docs/performance.md), registry.png (cost against registry size) and the raw outputs.
"""

import argparse
import json
import os
import platform
import signal
import statistics
import subprocess
import socket
import sys
import threading
import time
import urllib.request

ICE_OPTIONS = ["--Ice.MessageSizeMax=4096"]  # KiB: 1 MiB payloads need more than the default
MIB = 1024 * 1024

# Figure name -> (client mode, field of the client's JSON line, lower-is-better)
LOAD_FIGURES = [
    ("latency", "latency", "median_us", True),
    ("echo", "echo", "median_us", True),
    ("throughput", "throughput", "mib_per_s", False),
    ("concurrent", "concurrent", "calls_per_s", False),
]
UNITS = {
    "latency": "µs per call (median)",
    "echo": "µs per call (median)",
    "throughput": "MiB/s, 1 MiB uploads",
    "concurrent": "calls/s, 8 clients",
    "startup": "ms, spawn to first answer",
    "shutdown": "ms, SIGTERM to exit",
    "peak_rss": "MiB peak resident, after the load",
}
LOWER_IS_BETTER = {"latency": True, "echo": True, "throughput": False, "concurrent": False,
                   "startup": True, "shutdown": True, "peak_rss": True}

# The library logs its milestones in GBK; these are their meanings.
MILESTONE_NAMES = {
    "内核退出": "kernel exiting",
    "释放内部资源完毕": "resources released",
}


def log(*args):
    print(*args, file=sys.stderr, flush=True)


class Stack:
    def __init__(self, key, label, server, client, client_options):
        self.key = key
        self.label = label
        self.server = server
        self.client = client
        self.client_options = client_options


# Peer stacks: key, label, server and client executables (built only when the peer was found).
PEERS = [("C", "gRPC", "bench_server_grpc", "bench_client_grpc"),
         ("D", "Thrift", "bench_server_thrift", "bench_client_thrift"),
         ("E", "Cap'n Proto", "bench_server_capnp", "bench_client_capnp")]

POOL_SIZES = [1, 2, 4, 8]
POOL_MODES = [("sleep", 0), ("burn", 1), ("ping", None)]

# Server B with A's start-up ingredients (bench/ServerIceParts.cpp): key, executable, meaning.
STARTUP_PARTS = [("B", "bench_server_ice", "bare Ice"),
                 ("A", "bench_server_tavix", "the library"),
                 ("A-first", "bench_server_tavix_first", "A linked with the library before Ice"),
                 ("A-last", "bench_server_tavix_last", "A linked with the library after the C library"),
                 ("B+empty-first", "bench_server_ice_empty_first", "B with an empty library linked before Ice"),
                 ("B+empty", "bench_server_ice_empty_after", "B with an empty library linked after Ice"),
                 ("B+linked", "bench_server_ice_linked", "B with the library loaded, unused"),
                 ("B+logs", "bench_server_ice_logs", "B logging A's two milestone lines first"),
                 ("B+thread", "bench_server_ice_thread", "B serving from a thread of its own"),
                 ("B+anywhere", "bench_server_ice_anywhere", "B serving from a thread the system places"),
                 ("B+all", "bench_server_ice_all", "B with all three"),
                 ("B+runpath", "bench_server_ice_runpath", "B searching the library's directory first, as A does")]


def stacks(bin_dir, with_peers):
    found = [
        Stack("A", "library", [os.path.join(bin_dir, "bench_server_tavix")] + ICE_OPTIONS,
              os.path.join(bin_dir, "bench_client_ice"), ICE_OPTIONS),
        Stack("B", "bare Ice", [os.path.join(bin_dir, "bench_server_ice")] + ICE_OPTIONS,
              os.path.join(bin_dir, "bench_client_ice"), ICE_OPTIONS),
    ]
    for key, label, server, client in PEERS if with_peers else []:
        server, client = os.path.join(bin_dir, server), os.path.join(bin_dir, client)
        if os.path.exists(server) and os.path.exists(client):
            found.append(Stack(key, label, [server], client, []))
        else:
            log("%s binaries not built: the run has no column %s" % (label, key))
    return found


def run_client(stack, args, timeout):
    cmd = (stack.client if isinstance(stack.client, list) else [stack.client]) + args
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, check=False)
    if out.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), out.returncode, out.stderr.decode(errors="replace")))
    return [json.loads(line) for line in out.stdout.decode().splitlines() if line.startswith("{")]


class Server:
    """A server process of one round; READY <target> on its stdout says it is serving."""

    def __init__(self, stack, log_path):
        self.stack = stack
        self.err = open(log_path, "wb")
        self.proc = subprocess.Popen(stack.server, stdout=subprocess.PIPE, stderr=self.err)
        deadline = time.monotonic() + 20
        self.target = None
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline().decode()
            if not line:
                break
            if line.startswith("READY "):
                self.target = line[6:].strip()
                break
        if not self.target:
            self.stop()
            raise RuntimeError("server %s printed no READY line" % stack.label)

    def peak_rss_mib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
        return float("nan")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=20)
        self.proc.stdout.close()
        self.err.close()
        return self.proc.returncode


def decode_milestone(text):
    raw = text.encode("latin-1", errors="replace")
    try:
        decoded = raw.decode("gbk")
    except UnicodeDecodeError:
        decoded = raw.decode("latin-1")
    return MILESTONE_NAMES.get(decoded, decoded)


def load_args(p, figure):
    if figure == "latency":
        return ["--iterations", str(p.calls), "--warmup", str(p.warmup)]
    if figure == "echo":
        return ["--iterations", str(p.calls), "--warmup", str(p.warmup), "--size", str(p.echo_size)]
    if figure == "throughput":
        return ["--iterations", str(p.blobs), "--warmup", "3", "--size", str(MIB)]
    return ["--iterations", str(p.concurrent_calls), "--warmup", str(max(1, p.warmup // 10)), "--threads", "8"]


def run_rounds(p, all_stacks, out_dir):
    # results[stack][figure] = one value per round; milestones[stack] = list of dicts
    results = {s.key: {} for s in all_stacks}
    milestones = {s.key: {} for s in all_stacks}
    for r in range(p.rounds):
        order = all_stacks[r % len(all_stacks):] + all_stacks[:r % len(all_stacks)]
        log("round %d/%d, order %s" % (r + 1, p.rounds, "".join(s.key for s in order)))
        servers = {}
        try:
            for s in order:
                servers[s.key] = Server(s, os.path.join(out_dir, "server-%s-round%d.log" % (s.key, r + 1)))
            for figure, mode, field, _ in LOAD_FIGURES:
                for s in order:
                    line = run_client(s, [mode, servers[s.key].target] + load_args(p, figure) + s.client_options, 300)
                    results[s.key].setdefault(figure, []).append(line[0][field])
            for s in order:
                results[s.key].setdefault("peak_rss", []).append(servers[s.key].peak_rss_mib())
        finally:
            for server in servers.values():
                server.stop()
        for s in order:
            lines = run_client(s, ["lifecycle", "--cycles", str(p.cycles)] + s.client_options + ["--"] + s.server, 300)
            results[s.key].setdefault("startup", []).append(statistics.median(l["startup_us"] for l in lines) / 1000)
            results[s.key].setdefault("shutdown", []).append(statistics.median(l["shutdown_us"] for l in lines) / 1000)
            for l in lines:
                for t, text in l["milestones"]:
                    milestones[s.key].setdefault(decode_milestone(text), []).append(t / 1000)
    return results, milestones


def run_pool(p, bin_dir, out_dir):
    """calls/s of A per thread-pool size and kind of work: pool[mode][size] = one value per round."""
    client = os.path.join(bin_dir, "bench_client_ice")
    server = os.path.join(bin_dir, "bench_server_tavix")
    pool = {mode: {n: [] for n in POOL_SIZES} for mode, _ in POOL_MODES}
    for r in range(p.rounds):
        order = POOL_SIZES[r % len(POOL_SIZES):] + POOL_SIZES[:r % len(POOL_SIZES)]
        log("thread pool round %d/%d, sizes %s" % (r + 1, p.rounds, " ".join(map(str, order))))
        for n in order:
            stack = Stack("A", "library", [server] + ICE_OPTIONS + ["--Ice.ThreadPool.Server.Size=%d" % n],
                          client, ICE_OPTIONS)
            srv = Server(stack, os.path.join(out_dir, "server-A-pool%d-round%d.log" % (n, r + 1)))
            try:
                for mode, burn in POOL_MODES:
                    if burn is None:
                        args = ["concurrent", srv.target] + load_args(p, "concurrent")
                    else:
                        args = ["work", srv.target, "--iterations", str(p.work_calls), "--warmup", "3",
                                "--threads", "8", "--micros", str(p.work_micros), "--burn", str(burn)]
                    pool[mode][n].append(run_client(stack, args + ICE_OPTIONS, 300)[0]["calls_per_s"])
            finally:
                srv.stop()
    return pool


def pinned_client(p, client):
    """The client's command, on --client-cpu when given (taskset runs before the clock starts)."""
    return (["taskset", "-c", str(p.client_cpu)] if p.client_cpu is not None else []) + [client]


def startup_variants(p, bin_dir):
    """The breakdown's (key, server) pairs: STARTUP_PARTS, then the --variant ones."""
    return [(k, os.path.join(bin_dir, exe)) for k, exe, _ in STARTUP_PARTS] + [tuple(v.split("=", 1)) for v in p.variant]


def run_startup_parts(p, bin_dir):
    """Start-up and shutdown ms of each variant: parts[key], stops[key] = one median per round."""
    client = os.path.join(bin_dir, "bench_client_ice")
    variants = startup_variants(p, bin_dir)
    missing = [exe for _, exe in variants if not os.path.exists(exe)]
    if missing:
        log("start-up variants not built (%s): no start-up breakdown" % ", ".join(missing))
        return None, None
    log("start-up and shutdown breakdown, %d rounds" % p.parts_rounds)
    stack = Stack("B", "bare Ice", None, pinned_client(p, client), ICE_OPTIONS)
    pin = ["--server-cpu", str(p.server_cpu)] if p.server_cpu is not None else []
    parts = {k: [] for k, _ in variants}
    stops = {k: [] for k, _ in variants}
    for r in range(p.parts_rounds):
        order = variants[r % len(variants):] + variants[:r % len(variants)]
        for key, exe in order:
            lines = run_client(stack, ["lifecycle", "--cycles", str(p.parts_cycles)] + pin + ICE_OPTIONS
                               + ["--", exe] + ICE_OPTIONS, 120)
            parts[key].append(statistics.median(l["startup_us"] for l in lines) / 1000)
            stops[key].append(statistics.median(l["shutdown_us"] for l in lines) / 1000)
    return parts, stops


def pool_rows(pool):
    """Per size: median calls/s per mode, and the per-round speed-up over size 1 (median)."""
    rows = []
    for n in POOL_SIZES:
        row = {"size": n}
        for mode, _ in POOL_MODES:
            values = pool[mode][n]
            row[mode] = statistics.median(values)
            row[mode + "_speedup"] = statistics.median(v / one for v, one in zip(values, pool[mode][1]))
        rows.append(row)
    return rows


def cost_ratio(figure, a, b):
    """A's cost over B's: below 1 means A is the faster (or smaller) one."""
    if not b or not a:
        return float("nan")
    return a / b if LOWER_IS_BETTER[figure] else b / a


def summarise(results, all_stacks):
    keys = [s.key for s in all_stacks]
    summary = {}
    for figure in UNITS:
        row = {"unit": UNITS[figure]}
        for k in keys:
            row[k] = statistics.median(results[k][figure])
        for other in [k for k in keys if k != "A"]:
            per_round = [cost_ratio(figure, a, b) for a, b in zip(results["A"][figure], results[other][figure])]
            row["A/" + other] = {"median": statistics.median(per_round), "min": min(per_round), "max": max(per_round)}
        summary[figure] = row
    return summary


class Scraper:
    """Reads a metrics URL every second, as Prometheus would, until stopped."""

    def __init__(self, url):
        self.url = url
        self.scrapes = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped.is_set():
            try:
                with urllib.request.urlopen(self.url, timeout=5) as r:
                    if b"tavix_ready" in r.read():
                        self.scrapes += 1
            except OSError as e:
                log("scrape of %s failed: %s" % (self.url, e))
            self.stopped.wait(1.0)

    def stop(self):
        self.stopped.set()
        self.thread.join(10)
        return self.scrapes


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


METRICS_FIGURES = ["latency", "concurrent"]


def run_metrics_cost(p, bin_dir):
    """A against A with Tavix.Metrics.Endpoint scraped every second: cost[figure] = ratio per round."""
    client = os.path.join(bin_dir, "bench_client_ice")
    # 8 dispatch threads for the 8 clients: every dispatch of the concurrent figure may meet
    # another in the metrics' series.
    server = [os.path.join(bin_dir, "bench_server_tavix")] + ICE_OPTIONS + ["--Ice.ThreadPool.Server.Size=8"]
    values = {"A": {f: [] for f in METRICS_FIGURES}, "A+metrics": {f: [] for f in METRICS_FIGURES}}
    scrapes = []
    for r in range(p.rounds):
        port = free_port()
        plain = Stack("A", "library", server, client, ICE_OPTIONS)
        metered = Stack("A+metrics", "library serving metrics",
                        server + ["--Tavix.Metrics.Endpoint=127.0.0.1:%d" % port], client, ICE_OPTIONS)
        order = [plain, metered] if r % 2 == 0 else [metered, plain]
        log("metrics cost, round %d/%d, order %s" % (r + 1, p.rounds, ", ".join(s.key for s in order)))
        servers = {}
        try:
            for s in order:
                servers[s.key] = Server(s, os.devnull)
            scraper = Scraper("http://127.0.0.1:%d/metrics" % port)
            for figure in METRICS_FIGURES:
                _, mode, field, _ = next(f for f in LOAD_FIGURES if f[0] == figure)
                for s in order:
                    line = run_client(s, [mode, servers[s.key].target] + load_args(p, figure) + s.client_options, 300)
                    values[s.key][figure].append(line[0][field])
            scrapes.append(scraper.stop())
        finally:
            for server_process in servers.values():
                server_process.stop()
    cost = {f: [cost_ratio(f, m, a) for m, a in zip(values["A+metrics"][f], values["A"][f])]
            for f in METRICS_FIGURES}
    return values, cost, scrapes


def render_metrics_cost(values, cost, scrapes):
    lines = ["| figure | unit | A | A serving metrics | (A serving metrics)/A median (min-max) |",
             "|---|---|---|---|---|"]
    for f in METRICS_FIGURES:
        lines.append("| %s | %s | %s | %s | %s (%s-%s) |" % (
            f, UNITS[f], fmt(statistics.median(values["A"][f])), fmt(statistics.median(values["A+metrics"][f])),
            fmt(statistics.median(cost[f])), fmt(min(cost[f])), fmt(max(cost[f]))))
    lines.append("")
    lines.append("Scrapes answered per round: %s." % ", ".join(str(n) for n in scrapes))
    return "\n".join(lines) + "\n"


def run_inproc(p, bin_dir, out_dir):
    exe = os.path.join(bin_dir, "bench_inproc")
    if not os.path.exists(exe):
        log("bench_inproc not built (Google Benchmark missing): no in-process figures")
        return None, None
    out_json = os.path.join(out_dir, "inproc.json")
    mem_json = os.path.join(out_dir, "memory.json")
    cmd = [exe, "--benchmark_out=" + out_json, "--benchmark_out_format=json",
           "--benchmark_min_time=%g" % p.min_time, "--benchmark_repetitions=%d" % p.repetitions,
           "--benchmark_enable_random_interleaving=true", "--memory-out=" + mem_json]
    if p.repetitions > 1:
        cmd.append("--benchmark_report_aggregates_only=true")
    log("in-process benchmarks")
    with open(os.path.join(out_dir, "inproc.log"), "wb") as f:
        rc = subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT, timeout=600, check=False).returncode
    if rc != 0:
        raise RuntimeError("bench_inproc failed (%d), see inproc.log" % rc)
    with open(out_json) as f:
        data = json.load(f)
    times = {}
    for b in data["benchmarks"]:
        if p.repetitions > 1 and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        times[name] = b["real_time"]  # ns, the default unit
    with open(mem_json) as f:
        memory = json.load(f)
    return times, memory


def inproc_rows(times):
    pairs = [("GetProperty", "Tavix_GetProperty", "Ice_getProperty"),
             ("GetProxy (stringToProxy)", "Tavix_GetProxy", "Ice_stringToProxy")]
    for n in (1000, 10000, 100000):
        pairs.append(("HasServant, %d ids" % n, "Tavix_HasServant/%d" % n, "Ice_find/%d" % n))
    for n in (1000, 10000, 100000):
        pairs.append(("AddServant, %d ids" % n, "Tavix_AddServant/%d" % n, "Ice_add/%d" % n))
    rows = []
    for label, ours, raw in pairs:
        if ours in times and raw in times:
            rows.append((label, times[ours], times[raw], times[ours] / times[raw]))
    return rows


def growth_rows(times):
    rows = []
    series = [("HasServant over identities", "Tavix_HasServant/%d", (1000, 100000)),
              ("Ice find over identities", "Ice_find/%d", (1000, 100000)),
              ("AddServant over identities", "Tavix_AddServant/%d", (1000, 100000)),
              ("Ice add over identities", "Ice_add/%d", (1000, 100000)),
              ("HasServant over adapters", "Tavix_HasServant_Adapters/%d", (10, 1000)),
              ("AddServant over adapters", "Tavix_AddServant_Adapters/%d", (10, 1000))]
    for label, pattern, (lo, hi) in series:
        a, b = times.get(pattern % lo), times.get(pattern % hi)
        if a and b:
            rows.append((label, lo, hi, a, b, b / a))
    return rows


def plot(times, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("matplotlib missing: no plot")
        return False
    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    ids = [1000, 10000, 100000]
    for pattern, label, style in [("Tavix_HasServant/%d", "HasServant", "o-"), ("Ice_find/%d", "adapter find", "o--"),
                                  ("Tavix_AddServant/%d", "AddServant", "s-"), ("Ice_add/%d", "adapter add", "s--")]:
        ys = [times.get(pattern % n) for n in ids]
        if all(ys):
            left.plot(ids, ys, style, label=label)
    left.set_xscale("log")
    left.set_xlabel("identities on one adapter")
    left.set_ylabel("ns per call (median)")
    left.set_ylim(bottom=0)
    left.set_title("One adapter, growing identities")
    left.legend()
    adapters = [10, 100, 1000]
    for pattern, label, style in [("Tavix_HasServant_Adapters/%d", "HasServant", "o-"),
                                  ("Tavix_AddServant_Adapters/%d", "AddServant", "s-")]:
        ys = [times.get(pattern % n) for n in adapters]
        if all(ys):
            right.plot(adapters, ys, style, label=label)
    right.set_xscale("log")
    right.set_xlabel("adapters in the registry")
    right.set_ylim(bottom=0)
    right.set_title("Growing adapters, one servant each")
    right.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    return True


def plot_stacks(summary, all_stacks, path):
    """Every stack's cost relative to A, figure by figure (log scale: 2 and 0.5 are as far from 1)."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("matplotlib missing: no plot")
        return False
    others = [s for s in all_stacks if s.key != "A"]
    figures = list(summary)
    fig, ax = plt.subplots(figsize=(11, 4.2))
    width = 0.8 / max(1, len(others))
    for i, s in enumerate(others):
        xs = [f + (i - (len(others) - 1) / 2) * width for f in range(len(figures))]
        # A/X is A's cost over X's; X's cost over A's is its inverse.
        ys = [1 / summary[fig_name]["A/" + s.key]["median"] for fig_name in figures]
        # Bars grow from 1, so a cheaper stack's bar points down.
        ax.bar(xs, [y - 1 for y in ys], width, bottom=1, label="%s (%s)" % (s.key, s.label))
    ax.axhline(1, color="black", linewidth=0.8)
    ax.set_yscale("log")
    ticks = [0.125, 0.25, 0.5, 1, 2, 4, 8]
    ax.set_yticks(ticks)
    ax.set_yticklabels([("%g" % t) for t in ticks])
    ax.minorticks_off()
    ax.set_xticks(range(len(figures)))
    ax.set_xticklabels(figures)
    ax.set_ylabel("cost relative to A (A = 1; above: costs more)")
    ax.set_title("Each stack against the library-hosted server A, medians of the per-round ratios")
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    return True


def machine_line():
    cpu = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = os.getloadavg()[0]
    return "%s, %d CPUs, %s %s, load average %.2f at the start" % (
        cpu, os.cpu_count() or 0, platform.system(), platform.release(), load)


def fmt(x):
    if x != x:
        return "n/a"
    if abs(x) >= 1000:
        return "%.0f" % x
    if abs(x) >= 100:
        return "%.1f" % x
    return "%.3g" % x if abs(x) < 10 else "%.2f" % x


def run_startup_instructions(p, bin_dir, variants):
    """Callgrind's counts of one start and stop of each variant, --instruction-runs times each
    (bench/profile_lifecycle.py): {key: figures}, or None when valgrind is not installed."""
    if p.instruction_runs <= 0:
        return None
    if not any(os.access(os.path.join(d, "valgrind"), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep)):
        log("valgrind not found: no instruction counts (scripts/bench installs it)")
        return None
    log("instructions of one start and stop, %d runs of each variant" % p.instruction_runs)
    out = os.path.join(p.out_dir, "instructions")
    figures = os.path.join(p.out_dir, "instructions.json")
    subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "profile_lifecycle.py"),
                    "--bin-dir", bin_dir, "--runs", str(p.instruction_runs), "--out-dir", out, "--json", figures]
                   + [exe for _, exe in variants], check=True, stdout=subprocess.DEVNULL)
    with open(figures) as f:
        by_server = json.load(f)
    return {key: by_server[exe] for key, exe in variants}


def render_breakdown(p, parts, stops, instructions=None):
    """The start-up and shutdown breakdown's table, as lines."""
    out = []
    pinning = ""
    if p.server_cpu is not None:
        pinning = " Every server on CPU %d%s." % (
            p.server_cpu, "" if p.client_cpu is None else ", the client on CPU %d" % p.client_cpu)
    out.append("Start-up (spawn to first answer) and shutdown (SIGTERM to exit) of B with A's additions, "
               "%d rounds of %d starts each, the variants taking turns; ratio to B within each round.%s"
               % (p.parts_rounds, p.parts_cycles, pinning))
    out.append("")
    out.append("| variant | what it is | start-up ms | /B median (min-max) | ms over B "
               "| shutdown ms | /B median (min-max) | ms over B |")
    out.append("|---|---|---|---|---|---|---|---|")
    extra = [(k, exe, exe) for k, exe in (v.split("=", 1) for v in p.variant)]
    for key, _, meaning in STARTUP_PARTS + extra:
        cells = [key, meaning]
        for values in (parts, stops):
            ratios = [v / b for v, b in zip(values[key], values["B"])]
            cells += ["%.3f" % statistics.median(values[key]),
                      "%.3f (%.3f-%.3f)" % (statistics.median(ratios), min(ratios), max(ratios)),
                      "%+.3f" % statistics.median(v - b for v, b in zip(values[key], values["B"]))]
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    if instructions:
        runs = len(instructions["B"]["startup_runs"])
        out.append("The same variants counted in instructions (callgrind, bench/profile_lifecycle.py): one start, "
                   "loading included, up to the first answered call, and the shutdown from SIGTERM; medians of %d "
                   "runs each, every server under a name of the same length; beside the times above." % runs)
        out.append("")
        out.append("| variant | start-up /B, time | start-up instructions | /B | over B | of which the dynamic loader "
                   "| shutdown /B, time | shutdown instructions | /B | over B |")
        out.append("|---|---|---|---|---|---|---|---|---|---|")
        b = instructions["B"]
        for key, _, _ in STARTUP_PARTS + extra:
            i = instructions[key]
            time_ratio = [statistics.median([v / w for v, w in zip(values[key], values["B"])]) for values in (parts, stops)]
            out.append("| %s | %.3f | %d | %.4f | %+d | %+d | %.3f | %d | %.4f | %+d |" % (
                key, time_ratio[0], i["startup"], i["startup"] / b["startup"], i["startup"] - b["startup"],
                i["loader"] - b["loader"], time_ratio[1], i["shutdown"], i["shutdown"] / b["shutdown"],
                i["shutdown"] - b["shutdown"]))
        out.append("")
    return out


def render(p, summary, keys, milestones, times, memory, machine, has_plot, pool, startup):
    out = []
    out.append("Machine: " + machine)
    out.append("")
    out.append("Rounds: %d; %d timed calls per latency/echo figure after %d warm-up calls, %d-byte echo, "
               "%d uploads of 1 MiB, 8 x %d calls concurrently, %d start/stop cycles per round." % (
                   p.rounds, p.calls, p.warmup, p.echo_size, p.blobs, p.concurrent_calls, p.cycles))
    out.append("")
    head = "| figure | unit | " + " | ".join(keys) + " | " + " | ".join(
        "A/%s median (min-max)" % k for k in keys if k != "A") + " |"
    out.append(head)
    out.append("|" + "---|" * (2 + len(keys) + len(keys) - 1))
    for figure, row in summary.items():
        cells = [figure, row["unit"]] + [fmt(row[k]) for k in keys]
        for k in keys:
            if k != "A":
                r = row["A/" + k]
                cells.append("%.3f (%.3f-%.3f)" % (r["median"], r["min"], r["max"]))
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    out.append("Ratios are of cost (time per call, per MiB or per start; bytes of memory): below 1 means A "
               "costs less. They are taken within each round and summarised over the rounds.")
    out.append("")
    for k in keys:
        if milestones.get(k):
            parts = ["%s %.2f ms" % (name, statistics.median(ts)) for name, ts in
                     sorted(milestones[k].items(), key=lambda kv: statistics.median(kv[1]))]
            out.append("Exit milestones of %s after SIGTERM (median): %s." % (k, "; ".join(parts)))
    out.append("")
    if pool:
        out.append("Thread pool of A: 8 clients, each call holds a dispatch thread %d µs; %d calls per client "
                   "per figure; calls/s median over the rounds, speed-up over size 1 taken within each round." % (
                       p.work_micros, p.work_calls))
        out.append("")
        out.append("| Ice.ThreadPool.Server.Size | sleep calls/s | sleep speed-up | burn calls/s | burn speed-up "
                   "| ping calls/s | ping speed-up |")
        out.append("|---|---|---|---|---|---|---|")
        for row in pool_rows(pool):
            out.append("| %d | %s | %.2f | %s | %.2f | %s | %.2f |" % (
                row["size"], fmt(row["sleep"]), row["sleep_speedup"], fmt(row["burn"]), row["burn_speedup"],
                fmt(row["ping"]), row["ping_speedup"]))
        out.append("")
    if startup:
        out += render_breakdown(p, *startup)
    if times:
        out.append("| in-process operation | library ns | raw Ice ns | ratio |")
        out.append("|---|---|---|---|")
        for label, ours, raw, ratio in inproc_rows(times):
            out.append("| %s | %s | %s | %.3f |" % (label, fmt(ours), fmt(raw), ratio))
        out.append("")
        out.append("| growth | from | to | ns at from | ns at to | to/from |")
        out.append("|---|---|---|---|---|---|")
        for label, lo, hi, a, b, g in growth_rows(times):
            out.append("| %s | %d | %d | %s | %s | %.2f |" % (label, lo, hi, fmt(a), fmt(b), g))
        out.append("")
        out.append("(A logarithmic cost would grow by log(to)/log(from): 1.67 from 1k to 100k identities, "
                   "3.0 from 10 to 1000 adapters; a linear one by 100.)")
        out.append("")
    if memory:
        out.append("| registry memory (heap) | library | raw Ice |")
        out.append("|---|---|---|")
        out.append("| bytes per servant (%d on one adapter) | %.0f | %.0f |" % (
            memory["servants"], memory["library_bytes_per_servant"], memory["ice_bytes_per_servant"]))
        out.append("| bytes per adapter (%d, one servant each) | %.0f | %.0f |" % (
            memory["adapters"], memory["library_bytes_per_adapter"], memory["ice_bytes_per_adapter"]))
        out.append("| µs per servant, filling %d | %.2f | %.2f |" % (
            memory["servants"], memory["library_us_per_servant_add"], memory["ice_us_per_servant_add"]))
        out.append("| µs per adapter, creating %d | %.1f | %.1f |" % (
            memory["adapters"], memory["library_us_per_adapter_add"], memory["ice_us_per_adapter_add"]))
        out.append("")
    if has_plot:
        out.append("Plots: stacks.png, registry.png")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--bin-dir", required=True, help="the build's bench directory")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--smoke", action="store_true", help="a few iterations of everything, no peer stacks")
    ap.add_argument("--no-peers", action="store_true", help="only A and B: no gRPC, Thrift or Cap'n Proto")
    ap.add_argument("--lifecycle", action="store_true",
                    help="only the start-up and shutdown breakdown (B, A and B with A's additions)")
    ap.add_argument("--parts-rounds", type=int, default=100, help="rounds of the start-up and shutdown breakdown")
    ap.add_argument("--parts-cycles", type=int, default=5, help="starts of each variant per breakdown round")
    ap.add_argument("--variant", action="append", default=[], metavar="KEY=SERVER",
                    help="one more server in the breakdown, e.g. another build's bench_server_tavix")
    ap.add_argument("--instruction-runs", type=int, default=5,
                    help="with --lifecycle: callgrind runs of each variant for its instruction counts (0: none)")
    ap.add_argument("--server-cpu", type=int, help="the breakdown's servers on this CPU alone")
    ap.add_argument("--client-cpu", type=int, help="the breakdown's client on this CPU alone")
    ap.add_argument("--metrics-cost", action="store_true",
                    help="only A against A serving metrics scraped every second (Tavix.Metrics.Endpoint)")
    p = ap.parse_args()
    p.calls, p.warmup, p.echo_size, p.blobs, p.concurrent_calls, p.cycles = 20000, 2000, 256, 100, 3000, 3
    p.min_time, p.repetitions = 0.2, 9
    p.work_calls, p.work_micros = 150, 1000
    if p.smoke:
        p.rounds, p.calls, p.warmup, p.blobs, p.concurrent_calls, p.cycles = 1, 200, 20, 3, 50, 1
        p.min_time, p.repetitions = 0.001, 1
        p.work_calls = 5
        p.parts_rounds, p.parts_cycles = 1, 1
        p.no_peers = True

    os.makedirs(p.out_dir, exist_ok=True)
    machine = machine_line()
    if p.metrics_cost:
        values, cost, scrapes = run_metrics_cost(p, p.bin_dir)
        with open(os.path.join(p.out_dir, "metrics-cost.json"), "w") as f:
            json.dump({"machine": machine, "rounds": values, "cost": cost, "scrapes": scrapes}, f, indent=1)
        print(machine)
        print(render_metrics_cost(values, cost, scrapes))
        return 0
    if p.lifecycle:
        parts, stops = run_startup_parts(p, p.bin_dir)
        if parts is None:
            return 1
        instructions = run_startup_instructions(p, p.bin_dir, startup_variants(p, p.bin_dir))
        with open(os.path.join(p.out_dir, "lifecycle.json"), "w") as f:
            json.dump({"machine": machine, "server_cpu": p.server_cpu, "client_cpu": p.client_cpu,
                       "startup_parts_ms": parts, "shutdown_parts_ms": stops, "instructions": instructions}, f,
                      indent=1)
        print(machine)
        table = "\n".join(render_breakdown(p, parts, stops, instructions)) + "\n"
        with open(os.path.join(p.out_dir, "table.md"), "w") as f:
            f.write(table)
        print(table)
        return 0
    all_stacks = stacks(p.bin_dir, not p.no_peers)
    keys = [s.key for s in all_stacks]
    started = time.monotonic()
    results, milestones = run_rounds(p, all_stacks, p.out_dir)
    summary = summarise(results, all_stacks)
    pool = run_pool(p, p.bin_dir, p.out_dir)
    parts, stops = run_startup_parts(p, p.bin_dir)
    times, memory = run_inproc(p, p.bin_dir, p.out_dir)
    has_plot = bool(times) and not p.smoke and plot(times, os.path.join(p.out_dir, "registry.png"))
    has_plot = not p.smoke and plot_stacks(summary, all_stacks, os.path.join(p.out_dir, "stacks.png")) and has_plot

    with open(os.path.join(p.out_dir, "results.json"), "w") as f:
        json.dump({"machine": machine, "stacks": {s.key: s.label for s in all_stacks}, "rounds": results,
                   "summary": summary, "milestones": milestones,
                   "thread_pool": {mode: {str(n): v for n, v in sizes.items()} for mode, sizes in pool.items()},
                   "startup_parts_ms": parts, "shutdown_parts_ms": stops, "inproc_ns": times, "memory": memory}, f, indent=1)
    table = render(p, summary, keys, milestones, times, memory, machine, has_plot, pool,
                   (parts, stops) if parts else None)
    with open(os.path.join(p.out_dir, "table.md"), "w") as f:
        f.write(table)
    print("Stacks: " + ", ".join("%s = %s" % (s.key, s.label) for s in all_stacks))
    print(table)
    log("done in %.0f s; outputs in %s" % (time.monotonic() - started, p.out_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main())
