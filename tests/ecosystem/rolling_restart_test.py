#!/usr/bin/python3
"""Restarts the replicas of examples/icegrid one by one while clients call them, and counts.

Deploys the example's descriptor (three example servers in the replica group HelloGroup) on
a registry and a node of its own (127.0.0.1, ports from the OS), starts client threads that
call hello@HelloGroup without pause, and then, round after round, stops each replica in turn
with `icegridadmin server stop` (the node asks the server's Process facet to shut down) and
starts it again. It counts the calls answered (per replica), answered wrongly and failed
(per exception); any call that is not answered right is lost. Every phase must see answers,
and every replica must have ended each of its runs in order.

Usage: rolling_restart_test.py [options] <hello_server> <Hello.ice> <hello.xml> <work dir>
  --threads=N       client threads (4)
  --rounds=N        restart rounds (2)
  --pause=S         seconds of calls after each stop and after each start (1.0)
  --runs=N          whole runs, each on a fresh grid (1)
  --spread          each thread asks the locator on every call (ice_locatorCacheTimeout(0),
                    no cached connection), so calls reach a replica as soon as it registers;
                    which replica answered is then not known
  --client=K=V      a client property, such as --client=Ice.RetryIntervals=-1 (repeatable)
  --allow-loss      print the figures but do not fail on lost calls
"""

import collections
import os
import shutil
import sys
import threading
import time

import Ice

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import MILESTONES, Failure, check, main_of, wait_for  # noqa: E402
from icegrid import HELLO_REPLICAS as REPLICAS, local_grid  # noqa: E402

KERNEL_STARTED = MILESTONES["KernelStarted"]
KERNEL_EXITING = MILESTONES["KernelExiting"]
RESOURCES_RELEASED = MILESTONES["ResourcesReleased"]

# The first words of a sanitizer's report, in a build with sanitizers.
SANITIZER_REPORTS = [b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"WARNING: ThreadSanitizer",
                     b"runtime error:"]

# No phase may take longer than this to see its first answers.
PHASE_LIMIT = 30.0


class Clients:
    """Threads calling add() without pause; counts by outcome and by the replica's port."""

    def __init__(self, communicator, demo, threads, spread):
        base = communicator.stringToProxy("hello@HelloGroup")
        if spread:
            base = base.ice_locatorCacheTimeout(0).ice_connectionCached(False)
        self.hello = demo.HelloPrx.uncheckedCast(base)
        self.lock = threading.Lock()
        self.answered = 0
        self.wrong = 0
        self.failed = collections.Counter()
        self.by_port = collections.Counter()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._call, args=(i,), daemon=True) for i in range(threads)]

    def _call(self, index):
        answered = 0
        wrong = 0
        failed = collections.Counter()
        by_port = collections.Counter()
        n = 0
        while not self.stopping.is_set():
            n += 1
            try:
                result = self.hello.add(index, n)
            except Ice.LocalException as ex:
                failed[ex.ice_id()] += 1
                continue
            if result != index + n:
                wrong += 1
                continue
            answered += 1
            by_port[self._replica_port()] += 1
            if answered % 200 == 0:  # publish now and then, so that phases can be read
                self._publish(answered, wrong, failed, by_port)
                answered, wrong = 0, 0
                failed, by_port = collections.Counter(), collections.Counter()
        self._publish(answered, wrong, failed, by_port)

    def _replica_port(self):
        """The port of the replica that answered, or 0 when that is not known: the proxy
        keeps no connection (--spread), or the connection closed since the answer came."""
        connection = self.hello.ice_getCachedConnection()
        if connection is None:
            return 0
        try:
            return connection.getInfo().remotePort
        except Ice.LocalException:
            return 0

    def _publish(self, answered, wrong, failed, by_port):
        with self.lock:
            self.answered += answered
            self.wrong += wrong
            self.failed.update(failed)
            self.by_port.update(by_port)

    def count(self):
        with self.lock:
            return self.answered

    def start(self):
        for t in self.threads:
            t.start()

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            # A call in flight ends with an answer or an exception well within this.
            t.join(60)
            check(not t.is_alive(), "a client thread did not end")


def wait_for_answers(clients, since, what):
    wait_for("a call answered %s" % what, lambda: clients.count() > since, PHASE_LIMIT, interval=0.01)


def one_run(options, hello_server, descriptor, work, demo):
    client_init = Ice.InitializationData()
    client_init.properties = Ice.createProperties()
    for kv in options["client"]:
        key, _, value = kv.partition("=")
        client_init.properties.setProperty(key, value)
    grid = clients = None
    try:
        grid = local_grid(work)
        client_init.properties.setProperty("Ice.Default.Locator", grid.locator)
        grid.admin("application add '%s' exe='%s'" % (os.path.abspath(descriptor), hello_server))
        replica_of = {}
        for server in REPLICAS:
            grid.admin("server start " + server)
            replica_of[grid.adapter_port(server + ".Hello")] = server

        with Ice.initialize(client_init) as client_side:
            clients = Clients(client_side, demo, options["threads"], options["spread"])
            clients.start()
            wait_for_answers(clients, 0, "before the first restart")
            started = time.monotonic()
            for round_ in range(options["rounds"]):
                for server in REPLICAS:
                    for step in ("stop", "start"):
                        grid.admin("server %s %s" % (step, server))
                        if step == "start":
                            replica_of[grid.adapter_port(server + ".Hello")] = server
                        since = clients.count()
                        time.sleep(options["pause"])
                        wait_for_answers(clients, since, "after %s %s (round %d)" % (step, server, round_ + 1))
            clients.stop()
            seconds = time.monotonic() - started
    finally:
        if clients is not None:
            clients.stop()
        clean = grid.stop() if grid else False

    check(clean, "the node or the registry did not shut down when asked")
    # Each replica ran once at first and once more per round; every run ended in order.
    runs = 1 + options["rounds"]
    for server in REPLICAS:
        err = grid.output("node", server, encoding=None)
        for milestone in (KERNEL_STARTED, KERNEL_EXITING, RESOURCES_RELEASED):
            check(err.count(milestone) == runs, "%s: %d of %d runs logged %s:\n%s"
                  % (server, err.count(milestone), runs, milestone.decode("gbk"), err.decode("gbk", "replace")))
        for marker in SANITIZER_REPORTS:
            check(marker not in err, "%s: %s\n%s" % (server, marker.decode(), err.decode("gbk", "replace")))
    node_log = grid.log("node")
    # The node's activator trace adds "exit code = n" or "signal = ..." to an unclean end.
    check("exit code =" not in node_log and "signal =" not in node_log,
          "a replica did not exit with status 0:\n" + node_log)

    per_replica = collections.Counter()
    for port, n in clients.by_port.items():
        per_replica["not known" if port == 0 else replica_of.get(port, "unknown port %d" % port)] += n
    lost = clients.wrong + sum(clients.failed.values())
    return {
        "answered": clients.answered, "wrong": clients.wrong, "failed": dict(clients.failed),
        "per_replica": dict(sorted(per_replica.items())), "lost": lost, "seconds": seconds,
    }


def parse(argv):
    options = {"threads": 4, "rounds": 2, "pause": 1.0, "runs": 1, "spread": False, "client": [],
               "allow_loss": False}
    positional = []
    for arg in argv:
        name, _, value = arg.partition("=")
        if name in ("--threads", "--rounds", "--runs"):
            options[name[2:]] = int(value)
        elif name == "--pause":
            options["pause"] = float(value)
        elif name == "--spread":
            options["spread"] = True
        elif name == "--allow-loss":
            options["allow_loss"] = True
        elif name == "--client":
            check("=" in value, "--client takes Property=value")
            options["client"].append(value)
        elif arg.startswith("--"):
            raise Failure("unknown option " + arg)
        else:
            positional.append(arg)
    if len(positional) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    return options, positional


def main(argv):
    options, (hello_server, hello_ice, descriptor, work) = parse(argv)
    hello_server = os.path.abspath(hello_server)
    check(os.path.exists(os.path.join(os.path.dirname(hello_server), "app.cfg")),
          "the example server has no app.cfg beside it")
    Ice.loadSlice(hello_ice)
    import Demo  # generated by loadSlice

    setting = " ".join((["spread"] if options["spread"] else []) + options["client"]) or "defaults"
    total_lost = 0
    for run in range(options["runs"]):
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        r = one_run(options, hello_server, descriptor, os.path.join(work, "grid"), Demo)
        total_lost += r["lost"]
        print("figure: rolling restart client=[%s] threads=%d rounds=%d run=%d answered=%d lost=%d wrong=%d "
              "failed=%s per-replica=%s seconds=%.1f calls/s=%.0f"
              % (setting, options["threads"], options["rounds"], run + 1, r["answered"], r["lost"], r["wrong"],
                 r["failed"], r["per_replica"], r["seconds"], r["answered"] / r["seconds"]))
        sys.stdout.flush()
        if not options["allow_loss"]:
            check(r["lost"] == 0, "%d calls lost during the rolling restart" % r["lost"])
    shutil.rmtree(work, ignore_errors=True)
    print("ok: %d run(s), %d replicas restarted %d times each, %d calls lost"
          % (options["runs"], len(REPLICAS), options["rounds"], total_lost))
    return 0


if __name__ == "__main__":
    sys.exit(main_of(main, sys.argv[1:]))
