"""The grid test's client, run on the client host (its network namespace) by grid_test.py.

It reads one JSON request a line on its standard input and answers each, with the request's
id, on its standard output. Every request runs on a thread of its own, so a call that takes
seconds holds up nothing else. Idempotent calls go through call_idempotent, the function that
docs/deploy.md gives (the driver hands over its source), and every call is recorded.

Requests:
  {"cmd": "load", "name": N, "bound": ["hello-1", ...], "resolvers": n}
      one thread per entry of bound, each calling where() without pause on a connection of its
      own to that replica (a fresh lookup until the group hands that one out), and n threads
      that ask the locator on every call (no cached endpoints, no cached connection).
  {"cmd": "stop", "name": N}: ends the load and answers with its records.
  {"cmd": "call", "op": name, "args": [...], "proxy": text, "timeout": ms, "retry": bool,
   "fresh": bool, "locator": text}
      one call: with retry through call_idempotent, with fresh on a new connection after a
      fresh lookup, with locator through that locator instead of the default one.
  {"cmd": "quit"}
"""

import json
import sys
import threading
import time
import uuid

import Ice

PAUSE = 0.005  # between the calls of a load thread: a client that calls often, not a flood
BIND_TRIES = 20  # fresh lookups a load thread makes to be handed its replica


class Client:
    def __init__(self, communicator, module, call_idempotent):
        self.communicator = communicator
        self.module = module
        self.call_idempotent = call_idempotent
        self.out_lock = threading.Lock()
        self.loads = {}

    def reply(self, request_id, fields):
        fields["id"] = request_id
        line = json.dumps(fields)
        with self.out_lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def proxy(self, text=None):
        base = self.communicator.stringToProxy(text) if text else self.communicator.propertyToProxy("Hello.Proxy")
        return self.module.WorkerPrx.uncheckedCast(base)

    @staticmethod
    def fresh(proxy):
        return proxy.ice_connectionId(str(uuid.uuid4())).ice_locatorCacheTimeout(0)

    def bind(self, replica):
        """A proxy with a connection of its own to the replica."""
        for _ in range(BIND_TRIES):
            proxy = self.fresh(self.proxy())
            try:
                if proxy.where() == replica:
                    return proxy
            except Ice.LocalException:
                pass
        raise RuntimeError("the group did not hand out %s in %d lookups" % (replica, BIND_TRIES))

    # Loads.

    def load(self, name, bound, resolvers):
        stopping = threading.Event()
        records = []
        lock = threading.Lock()
        proxies = [self.bind(replica) for replica in bound]
        resolver = self.proxy().ice_locatorCacheTimeout(0).ice_connectionCached(False)
        proxies += [resolver] * resolvers
        kinds = ["bound"] * len(bound) + ["resolver"] * resolvers

        def body(index, proxy):
            mine = []
            while not stopping.is_set():
                failed = []
                t0 = time.monotonic()
                try:
                    server, proxy = self.call_idempotent(proxy, "where", failed=failed)
                    outcome = "ok"
                except Ice.Exception as ex:
                    server, outcome = None, ex.ice_id()
                mine.append({"thread": index, "kind": kinds[index], "t0": t0, "t1": time.monotonic(),
                             "server": server, "outcome": outcome, "failed": [ex.ice_id() for ex in failed]})
                stopping.wait(PAUSE)
            with lock:
                records.extend(mine)

        threads = [threading.Thread(target=body, args=(i, p), daemon=True) for i, p in enumerate(proxies)]
        self.loads[name] = (stopping, threads, records)
        for t in threads:
            t.start()
        return {"threads": len(threads)}

    def stop(self, name):
        stopping, threads, records = self.loads.pop(name)
        stopping.set()
        for t in threads:
            t.join(60)  # each call is bounded: a try by the invocation timeout, a call by its tries
        return {"records": records, "alive": sum(t.is_alive() for t in threads)}

    # One call.

    def call(self, op, args=(), proxy=None, timeout=None, retry=False, fresh=False, locator=None):
        p = self.proxy(proxy)
        if locator:
            p = p.ice_locator(Ice.LocatorPrx.uncheckedCast(self.communicator.stringToProxy(locator)))
        if fresh:
            p = self.fresh(p)
        if timeout:
            p = p.ice_invocationTimeout(timeout)
        failed = []
        t0 = time.monotonic()
        try:
            if retry:
                result, _ = self.call_idempotent(p, op, *args, failed=failed)
            else:
                result = getattr(p, op)(*args)
            outcome = "ok"
        except Ice.Exception as ex:
            result, outcome = str(ex).strip()[:500], ex.ice_id()
        return {"outcome": outcome, "result": result, "t0": t0, "t1": time.monotonic(),
                "failed": [ex.ice_id() for ex in failed]}

    def handle(self, request):
        try:
            cmd = request.pop("cmd")
            request_id = request.pop("id")
            if cmd == "load":
                result = self.load(request["name"], request.get("bound", []), request.get("resolvers", 0))
            elif cmd == "stop":
                result = self.stop(request["name"])
            elif cmd == "call":
                result = self.call(**request)
            else:
                result = {"error": "unknown command " + cmd}
        except Exception as ex:  # handed to the driver, which fails the test with it
            result = {"error": "%s: %s" % (type(ex).__name__, ex)}
        self.reply(request_id, result)


def main(slice_args, config, retry_file):
    Ice.loadSlice(slice_args)
    import GridTest  # noqa: E402  (generated by loadSlice)
    scope = {}
    with open(retry_file) as f:
        exec(compile(f.read(), retry_file, "exec"), scope)
    init = Ice.InitializationData()
    init.properties = Ice.createProperties()
    init.properties.load(config)
    with Ice.initialize(init) as communicator:
        client = Client(communicator, GridTest, scope["call_idempotent"])
        for line in sys.stdin:
            request = json.loads(line)
            if request["cmd"] == "quit":
                break
            threading.Thread(target=client.handle, args=(request,), daemon=True).start()
        for name in list(client.loads):
            client.stop(name)


if __name__ == "__main__":
    main(*sys.argv[1:4])
