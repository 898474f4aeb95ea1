#!/usr/bin/python3
"""A replica group of a library-built server across hosts, under faults, with nothing lost.

The hosts are network namespaces on a bridge of the test's own (gridnet.py): a master and a
replica registry, two nodes and a client. Everything the operator writes comes from the
"Many hosts" section of docs/deploy.md, file for file: the registries', nodes' and client's
configurations, the descriptor and the client's retry function. The server is grid_worker,
built like the hello example (adapter Hello, empty configFile) with a slow operation and a
non-idempotent one. A client on its own host (gridclient.py) calls without pause on
connections bound to each replica and through a fresh lookup per call, and records every call.

The faults, each with what must hold:
- node2's link delayed 200 +- 50 ms each way: no call fails; the calls bound to hello-1 are
  all answered by it on their first try, on the connection they had (so no lookup and no
  frame of theirs crossed the slow link);
- node1 cut off for longer than the node session timeout, then healed: no idempotent call is
  lost, the calls bound to hello-1 are answered by hello-2 before the heal, both registries
  drop node1 and take it back after the heal, and it serves again; a non-idempotent call in
  flight on it ends with InvocationTimeoutException although hello-1 ran it (unknown outcome);
- the master registry killed under load: nothing lost, resolving calls answered while it is
  down (by the replica), and restarted it has its replica and both nodes again;
- `icegridadmin server stop hello-1`, then node2's own stop (SIGTERM), each during a call of
  3 s on that replica: the call is answered by it, nothing is lost, the server ends with its
  milestones in order and the node reports its termination with no exit code or signal.
Durations are printed as figures, never asserted.

Needs root and the kernel's veth, bridge, tun/tap and nftables' bridge family; without them
it prints one SKIP line and exits 77. Every namespace, link and process it makes is removed at
the end, also when it fails.

Usage: grid_test.py <grid_worker> <Worker.ice> <Hello.ice's directory> <deploy.md> <work dir>
"""

import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import checks  # noqa: E402
from checks import Failure, check, main_of, read, write  # noqa: E402
from icegrid import Grid  # noqa: E402
import gridnet  # noqa: E402

SECTION = "## Many hosts"
SKIPPED = 77

# The kernel's milestones (GBK on stderr, here decoded), in the order of a run.
MILESTONES = [text.decode("gbk") for text in checks.MILESTONES.values()]

CLIENT_ADDRESS = 100  # the client's host; the doc's clients run anywhere
# s: the least a partition lasts, longer than the node session timeout (10 s); it lasts until
# both registries have dropped the node, which they do 10 to 20 s after its last renewal.
PARTITION = 12
DELAY = (200, 50)  # ms each way, and the jitter
DELAY_SECONDS = 6
SLOW_CALL = 3000  # ms: the call in flight during a drain
RECORD_CALL = 3000  # ms: the non-idempotent call in flight when its node is cut off
LIMIT = 60  # s: the most any wait for the grid may take before the test fails

# Only the test's own: traces to read the grid's state from. The doc's files come first.
TRACES = {
    "registry": "IceGrid.Registry.Trace.Node=1\nIceGrid.Registry.Trace.Replica=1\n",
    "node": "IceGrid.Node.Trace.Activator=1\nIceGrid.Node.Trace.Replica=1\n",
}


class Doc:
    """The section's files (a fenced block whose first line names it), hosts and addresses."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        check(SECTION in text, "%s has no section %r" % (path, SECTION))
        start = text.index(SECTION)
        end = text.find("\n## ", start + len(SECTION))
        self.section = text[start:end if end >= 0 else len(text)]
        self.files = {}
        for body in re.findall(r"^```\w*\n(.*?)^```\n", self.section, re.S | re.M):
            first = body.partition("\n")[0]
            m = re.match(r"^(?:# ([\w.]+)|<!-- ([\w.]+) -->)$", first)
            if m:
                self.files[m.group(1) or m.group(2)] = body
        for name in ("master.cfg", "replica.cfg", "node1.cfg", "client.cfg", "retry.py", "grid.xml"):
            check(name in self.files, "the doc's section has no block for %s (found %s)" % (name, sorted(self.files)))
        # "`node2.cfg` is the same with `node2` for `node1` and `192.0.2.12` for `192.0.2.11`."
        for m in re.finditer(r"`([\w.]+)` is the same with `(\S+)` for `(\S+)` and `(\S+)` for `(\S+)`", self.section):
            name, new1, old1, new2, old2 = m.groups()
            source = self.files[old1 + ".cfg"]
            check(old1 in source and old2 in source, "%s: %s names neither %s nor %s" % (name, old1, old1, old2))
            self.files[name] = source.replace(old1, new1).replace(old2, new2)
        check("node2.cfg" in self.files, "the doc does not say how node2.cfg differs from node1.cfg")
        self.hosts = dict(re.findall(r"^\| (\w+) \| (192\.0\.2\.\d+) \|", self.section, re.M))
        for host in ("registry1", "registry2", "node1", "node2"):
            check(host in self.hosts, "the doc's table of hosts has no %s" % host)
        self.check_failover_bound()
        self.master_locator = self.property("master.cfg", "IceGrid.InstanceName") + "/Locator:" + \
            self.property("master.cfg", "IceGrid.Registry.Client.Endpoints")
        self.replica_locator = self.property("replica.cfg", "IceGrid.InstanceName") + "/Locator:" + \
            self.property("replica.cfg", "IceGrid.Registry.Client.Endpoints")

    def check_failover_bound(self):
        """The bound the section states for a failover is the one its settings give: the call's
        invocation timeout, then one lookup's per further try."""
        call = int(self.property("client.cfg", "Ice.Default.InvocationTimeout")) / 1000
        lookup = int(self.property("client.cfg", "Ice.Default.Locator.InvocationTimeout")) / 1000
        m = re.search(r"attempts=(\d+)", self.files["retry.py"])
        check(m, "retry.py in the doc has no attempts=")
        stated = "%g s + %d × %g s" % (call, int(m.group(1)) - 1, lookup)
        check(stated in self.section, "the doc does not state the failover bound of its settings, %r" % stated)

    def property(self, name, key):
        for line in self.files[name].splitlines():
            k, sep, value = line.partition("=")
            if sep and k.strip() == key:
                return value.strip()
        raise Failure("%s in the doc has no %s" % (name, key))


class ClientProcess:
    """gridclient.py on the client host, asked over a pipe."""

    def __init__(self, hosts, work, slice_args, config, retry):
        self.log = os.path.join(work, "client.log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                # The interpreter that runs this driver, the one with Ice for Python.
                hosts.exec_argv("client", [sys.executable, os.path.join(HERE, "gridclient.py"), slice_args, config,
                                           retry]),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True, bufsize=1)
        self.lock = threading.Lock()
        self.next_id = 0
        self.pending = {}
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            reply = json.loads(line)
            with self.lock:
                q = self.pending.pop(reply["id"], None)
            if q:
                q.put(reply)

    def send(self, **request):
        with self.lock:
            self.next_id += 1
            request["id"] = self.next_id
            q = queue.Queue()
            self.pending[self.next_id] = q
        try:
            self.process.stdin.write(json.dumps(request) + "\n")
            self.process.stdin.flush()
        except OSError:
            raise Failure("the client has ended:\n" + read(self.log, "gbk")[-3000:])
        return q

    def wait(self, q, timeout=LIMIT):
        try:
            reply = q.get(timeout=timeout)
        except queue.Empty:
            raise Failure("the client did not answer within %d s:\n%s" % (timeout, read(self.log, "gbk")[-3000:]))
        check("error" not in reply, "the client failed: %s" % reply.get("error"))
        return reply

    def ask(self, **request):
        return self.wait(self.send(**request))

    def stop_load(self, name):
        reply = self.ask(cmd="stop", name=name)
        check(reply["alive"] == 0, "%d client threads of %s did not end" % (reply["alive"], name))
        return reply["records"]

    def quit(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(json.dumps({"cmd": "quit"}) + "\n")
                self.process.stdin.flush()
                self.process.wait(30)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait(10)


class DocGrid(Grid):
    """The registries and nodes on the test's hosts, each started with its file from the doc and
    the test's traces, as the doc runs them; icegridadmin on the client's host."""

    def __init__(self, hosts, doc, work, worker):
        Grid.__init__(self, work, doc.master_locator, on=hosts.exec_argv, admin_on="client",
                      admin_options=["--Ice.Default.InvocationTimeout=10000"], limit=LIMIT)
        self.doc = doc
        self.worker = worker

    def start_program(self, host, program, config, traces):
        return self.spawn(host, program, [(config, self.doc.files[config]), ("test.cfg", traces)])

    def start(self):
        self.start_program("registry1", "icegridregistry", "master.cfg", TRACES["registry"])
        self.wait_for("the master registry answers", self.registry_up)
        self.start_program("registry2", "icegridregistry", "replica.cfg", TRACES["registry"])
        self.wait_for("the replica joins the master", lambda: "Replica1" in self.admin("registry list")[1])
        for node in ("node1", "node2"):
            self.start_program(node, "icegridnode", node + ".cfg", TRACES["node"])
        for node in ("node1", "node2"):
            for locator in (None, self.doc.replica_locator):
                self.wait_for("%s registers" % node, lambda: self.node_up(node, locator))
        path = os.path.join(self.work, "grid.xml")
        write(path, self.doc.files["grid.xml"])
        self.admin("application add '%s' exe='%s'" % (path, self.worker))
        for server in ("hello-1", "hello-2"):
            self.admin("server start " + server)


# What the records say.

def window(records, start, end=float("inf"), kind=None, thread=None):
    return [r for r in records if start <= r["t0"] < end and (kind is None or r["kind"] == kind)
            and (thread is None or r["thread"] == thread)]


def lost(records):
    return [r for r in records if r["outcome"] != "ok"]


def check_nothing_lost(records, what):
    bad = lost(records)
    check(records, "no call was made %s" % what)
    check(not bad, "%d of %d calls lost %s, e.g. %s" % (len(bad), len(records), what, bad[:3]))


def latency(records):
    ms = sorted((r["t1"] - r["t0"]) * 1000 for r in records)
    if not ms:
        return "no calls"
    return "p50 %.1f ms, p99 %.1f ms, max %.1f ms (%d calls)" % (ms[len(ms) // 2], ms[int(len(ms) * 0.99)], ms[-1],
                                                                  len(ms))


def figure(text):
    print("figure: " + text)
    sys.stdout.flush()


def bound_threads(records, replica):
    return sorted({r["thread"] for r in records if r["kind"] == "bound" and r["server"] == replica})


BOUND = ["hello-1", "hello-2", "hello-1", "hello-2"]  # one load thread bound to each


# The faults.

def slow_link(hosts, grid, client):
    client.ask(cmd="load", name="delay", bound=BOUND, resolvers=1)
    time.sleep(2)
    start = time.monotonic()
    hosts.delay("node2", *DELAY)
    moved = time.monotonic()
    time.sleep(DELAY_SECONDS)
    end = time.monotonic()
    hosts.undelay()
    time.sleep(1)
    records = client.stop_load("delay")
    check_nothing_lost(records, "while node2's link was slow")
    before = window(records, 0, start)
    during = window(records, moved, end)
    fast = bound_threads(before, "hello-1")
    slow = bound_threads(before, "hello-2")
    for thread in fast:
        mine = window(during, moved, end, thread=thread)
        check(mine, "thread %d (bound to hello-1) made no call while node2's link was slow" % thread)
        check(all(r["server"] == "hello-1" and not r["failed"] for r in mine),
              "a call bound to hello-1 did not stay on its connection while node2's link was slow: %s"
              % [r for r in mine if r["server"] != "hello-1" or r["failed"]][:3])
    slow_calls = [r for t in slow for r in window(during, moved, end, thread=t)]
    figure("slow link (%d +- %d ms each way on node2): calls bound to hello-1 before %s, during %s"
           % (DELAY[0], DELAY[1], latency([r for t in fast for r in window(before, 0, start, thread=t)]),
              latency([r for t in fast for r in window(during, moved, end, thread=t)])))
    figure("slow link: calls bound to hello-2 during %s, with %d failed tries" % (
        latency(slow_calls), sum(len(r["failed"]) for r in slow_calls)))
    resolving = window(during, moved, end, kind="resolver")
    figure("slow link: calls resolved on every call, ending on hello-1 %s, on hello-2 %s" % (
        latency([r for r in resolving if r["server"] == "hello-1"]),
        latency([r for r in resolving if r["server"] == "hello-2"])))
    print("ok: node2's link slowed by %d +- %d ms: no call failed, the calls bound to hello-1 kept their connection"
          % DELAY)


def partition(hosts, grid, client):
    client.ask(cmd="load", name="partition", bound=BOUND, resolvers=1)
    time.sleep(1)
    # In flight on node1 when it is cut off: a non-idempotent call, no retry.
    record = client.send(cmd="call", op="record", args=[RECORD_CALL], proxy="hello@hello-1.Hello",
                         timeout=RECORD_CALL + 2000)
    time.sleep(0.5)
    downs = {r: grid.log(r).count("node `node1' down") for r in ("registry1", "registry2")}
    cut = time.monotonic()
    hosts.partition("node1")
    time.sleep(PARTITION)
    for r in ("registry1", "registry2"):
        grid.wait_for("%s drops node1 while it is cut off" % r,
                      lambda: grid.log(r).count("node `node1' down") > downs[r])
    ups = {r: grid.log(r).count("node `node1' up") for r in ("registry1", "registry2")}
    healed = time.monotonic()
    hosts.heal("node1")

    outcome = client.wait(record)
    check(outcome["outcome"] == "::Ice::InvocationTimeoutException",
          "a non-idempotent call in flight on a node cut off ended with %s, not InvocationTimeoutException: %s"
          % (outcome["outcome"], outcome["result"]))
    back = {}
    for r in ("registry1", "registry2"):
        back[r] = grid.wait_for("node1 registers with %s again after the heal" % r,
                                lambda: grid.log(r).count("node `node1' up") > ups[r]) - healed
    # hello-1 ran the call that its caller saw time out; hello-2 never saw it.
    grid.wait_for("hello-1 counts the record", lambda: client.ask(
        cmd="call", op="recorded", proxy="hello@hello-1.Hello", retry=True)["result"] not in (0, None))
    counted = client.ask(cmd="call", op="recorded", proxy="hello@hello-1.Hello", retry=True)
    elsewhere = client.ask(cmd="call", op="recorded", proxy="hello@hello-2.Hello", retry=True)
    check(counted["result"] == 1 and elsewhere["result"] == 0,
          "the timed-out record ran %s time(s) on hello-1 and %s on hello-2, not once and never"
          % (counted["result"], elsewhere["result"]))
    # Serving again: the group hands hello-1 out to fresh lookups.
    grid.wait_for("the group hands out hello-1 again", lambda: client.ask(
        cmd="call", op="where", fresh=True, retry=True)["result"] == "hello-1")
    records = client.stop_load("partition")

    check_nothing_lost(records, "while node1 was cut off and after the heal")
    failover = []
    for thread in bound_threads(window(records, 0, cut), "hello-1"):
        after = window(records, cut, thread=thread)
        first = next((r for r in after if r["server"] == "hello-2"), None)
        check(first is not None and first["t1"] < healed,
              "thread %d, bound to hello-1, was not answered by hello-2 before the heal: %s"
              % (thread, [r for r in after if r["failed"]][:3]))
        failover.append((first["t1"] - cut, first["failed"]))
    during = window(records, cut, healed, kind="resolver")
    figure("partition of node1 for %.1f s: calls bound to hello-1 answered by hello-2 %s s after the cut "
           "(tries that failed: %s)" % (healed - cut, ", ".join("%.1f" % f for f, _ in failover),
                                         "; ".join(",".join(x.split("::")[-1] for x in t) for _, t in failover)))
    figure("partition: calls resolved on every call during it %s" % latency(during))
    figure("partition: node1 registered again %.1f s (master) and %.1f s (replica) after the heal"
           % (back["registry1"], back["registry2"]))
    figure("partition: the non-idempotent call ended after %.1f s with InvocationTimeoutException; hello-1 ran it"
           % (outcome["t1"] - outcome["t0"]))
    print("ok: node1 cut off for %.0f s: no call lost, calls bound to it failed over, it came back and serves"
          % (healed - cut))


def dead_master(hosts, grid, client):
    client.ask(cmd="load", name="master", bound=BOUND, resolvers=1)
    time.sleep(1)
    killed = time.monotonic()
    check(grid.end("registry1", signal.SIGKILL) == -signal.SIGKILL, "the master did not die of SIGKILL")
    time.sleep(3)
    restarted = time.monotonic()
    grid.ended.discard("registry1")
    grid.start_program("registry1", "icegridregistry", "master.cfg", TRACES["registry"])
    grid.wait_for("the master registry answers again", grid.registry_up)
    rejoined = grid.wait_for("the replica joins the master again",
                             lambda: "Replica1" in grid.admin("registry list")[1])
    for node in ("node1", "node2"):
        rejoined = max(rejoined, grid.wait_for("%s registers with the master again" % node,
                                               lambda: grid.node_up(node)))
    through_master = client.ask(cmd="call", op="where", fresh=True, locator=grid.doc.master_locator)
    check(through_master["outcome"] == "ok", "a lookup through the restarted master failed: %s" % through_master)
    time.sleep(0.5)
    records = client.stop_load("master")
    check_nothing_lost(records, "while the master was dead and after its restart")
    resolved = window(records, killed + 0.5, restarted, kind="resolver")
    check(resolved, "no call was resolved while the master was dead")
    figure("dead master: calls resolved on every call while it was dead %s" % latency(resolved))
    figure("dead master: restarted, it had its replica and both nodes again %.1f s later" % (rejoined - restarted))
    print("ok: the master killed under load: no call lost, the replica resolved, the master restarted rejoined")


def milestone_runs(err):
    """The runs that the milestones on a server's stderr show; fails unless each is complete
    and in order."""
    seen = [line.strip() for line in err.splitlines() if line.strip() in MILESTONES]
    check(seen and len(seen) % len(MILESTONES) == 0 and
          all(seen[i] == MILESTONES[i % len(MILESTONES)] for i in range(len(seen))),
          "the milestones are not whole runs in order:\n" + err)
    return len(seen) // len(MILESTONES)


def terminations(node_log, server):
    """The node's activator reports on each end of the server: the lines that follow it."""
    blocks = re.split(r"\n(?=-- |!! |-! )", node_log)
    return [b for b in blocks if "detected termination of server `%s'" % server in b]


def check_clean_end(grid, node, server, runs):
    check(milestone_runs(grid.output(node, server)) == runs,
          "%s: %d runs expected on its stderr:\n%s" % (server, runs, grid.output(node, server)))
    ends = terminations(grid.log(node), server)
    check(ends, "%s's node did not report its termination" % server)
    check(all("exit code" not in e and "signal" not in e for e in ends),
          "%s did not end cleanly: %s" % (server, ends))


def drains(hosts, grid, client):
    client.ask(cmd="load", name="drain", bound=BOUND)
    time.sleep(1)
    # icegridadmin server stop during a slow call on that replica.
    slow = client.send(cmd="call", op="slow", args=[SLOW_CALL], proxy="hello@hello-1.Hello",
                       timeout=SLOW_CALL + 5000)
    time.sleep(0.5)
    grid.admin("server stop hello-1")
    answer = client.wait(slow)
    check(answer["outcome"] == "ok" and answer["result"] == "hello-1",
          "a call in flight on hello-1 when it was stopped was not answered by it: %s" % answer)
    state = grid.admin("server state hello-1")[1].strip()
    check(state.startswith("inactive"), "hello-1 is %r after server stop" % state)
    check_clean_end(grid, "node1", "hello-1", 1)
    grid.admin("server start hello-1")
    figure("drain: server stop of hello-1 during a call of %d ms: answered after %.1f s"
           % (SLOW_CALL, answer["t1"] - answer["t0"]))

    # node2's own stop during a slow call on hello-2.
    slow = client.send(cmd="call", op="slow", args=[SLOW_CALL], proxy="hello@hello-2.Hello",
                       timeout=SLOW_CALL + 5000)
    time.sleep(0.5)
    status = grid.end("node2")
    check(status == 0, "node2 exited with status %s on SIGTERM:\n%s" % (status, grid.log("node2")[-2000:]))
    answer = client.wait(slow)
    check(answer["outcome"] == "ok" and answer["result"] == "hello-2",
          "a call in flight on hello-2 when its node stopped was not answered by it: %s" % answer)
    check_clean_end(grid, "node2", "hello-2", 1)
    time.sleep(0.5)
    records = client.stop_load("drain")
    check_nothing_lost(records, "while hello-1 and then node2 were stopped")
    figure("drain: node2's own stop during a call of %d ms: answered after %.1f s"
           % (SLOW_CALL, answer["t1"] - answer["t0"]))
    print("ok: server stop and a node's stop during a slow call: answered, drained, ended in order, nothing lost")


def run(worker, worker_ice, hello_dir, doc_path, work):
    doc = Doc(doc_path)
    hosts = gridnet.Hosts(work)
    grid = client = None
    try:
        for host, address in sorted(doc.hosts.items()):
            hosts.add(host, int(address.rsplit(".", 1)[1]))
        hosts.add("client", CLIENT_ADDRESS)
        hosts.static_arp()
        check(not hosts.isolated(), "the test's hosts are not isolated: %s" % hosts.isolated())
        grid = DocGrid(hosts, doc, os.path.join(work, "grid"), worker)
        grid.start()
        for name in ("client.cfg", "retry.py"):
            write(os.path.join(work, name), doc.files[name])
        client = ClientProcess(hosts, work, "--all -I%s %s" % (hello_dir, worker_ice),
                               os.path.join(work, "client.cfg"), os.path.join(work, "retry.py"))
        first = client.ask(cmd="call", op="sayHello", args=["grid"], retry=True)
        check(first["result"] == "Hello, grid!", "hello@HelloGroup answered %s" % first)

        slow_link(hosts, grid, client)
        partition(hosts, grid, client)
        dead_master(hosts, grid, client)
        drains(hosts, grid, client)

        client.quit()
        client = None
        check(grid.end("node1") == 0, "node1 exited with an error on SIGTERM:\n" + grid.log("node1")[-2000:])
        check_clean_end(grid, "node1", "hello-1", 2)
    finally:
        if client:
            client.quit()
        if grid:
            grid.stop()
        hosts.remove()
    check(not hosts.leftovers(), "namespaces left behind: %s" % hosts.leftovers())


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    missing = gridnet.missing_prerequisites()
    if missing:
        print("SKIP: the grid test needs " + missing)
        return SKIPPED
    worker, worker_ice, hello_dir, doc_path, work = [os.path.abspath(a) for a in argv]
    gridnet.remove_stale()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # A SIGTERM (ctest's, a user's) ends the run through the clean-up, as a failure would.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL: ended by SIGTERM"))
    started = time.monotonic()
    run(worker, worker_ice, hello_dir, doc_path, work)
    figure("the whole test took %.0f s" % (time.monotonic() - started))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main_of(main, sys.argv[1:]))
