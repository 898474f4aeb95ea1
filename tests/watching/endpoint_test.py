#!/usr/bin/python3
"""The operator's endpoint as HTTP clients, load balancers and attackers meet it.

Each case is a CTest test of its own (checks.cases). The attacks come from 127.0.0.2 while the
scraper is 127.0.0.1: after each one, and while it goes on, a scrape from 127.0.0.1 is answered
within the endpoint's idle timeout (5 s).

Usage: endpoint_test.py <watched_host> <work dir> <case> | --list
"""

import http.client
import os
import re
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Failure, Host, cases, check, serving_metrics, wait_for  # noqa: E402

IDLE_TIMEOUT = 5  # the endpoint's: a connection that sends nothing for this long is closed
SCRAPER = "127.0.0.1"
ATTACKER = "127.0.0.2"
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
    ("GET", "/readyz", 200, True),
    ("HEAD", "/readyz", 200, False),
    ("GET", "/livez", 200, True),
    ("HEAD", "/livez", 200, False),
    ("POST", "/readyz", 405, None),
    ("GET", "/readyz/", 404, None),
]

HOST_EXE = None
WORK = None


class Endpoint:
    """A watched host serving the endpoint with these options, and where it serves."""

    def __init__(self, *options, prefix=(), env=None, lifetime=240):
        args = list(prefix) + [HOST_EXE, "--Tavix.Trace.Lifecycle=1"] + list(options)
        if not any(o.startswith("--Tavix.Metrics.Endpoint=") for o in options):
            args.append("--Tavix.Metrics.Endpoint=127.0.0.1:0")
        self.host = Host(args, cwd=WORK, env=env, lifetime=lifetime, name="watched_host")
        self.proxy, self.url = serving_metrics(self.host)

    def address(self):
        return (self.url.hostname, self.url.port)

    def close(self):
        self.host.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def request(endpoint, method="GET", path="/metrics", source=SCRAPER, timeout=IDLE_TIMEOUT, body=None):
    """(status, headers, body) of one request on a connection of its own from source."""
    host, port = endpoint.address()
    connection = http.client.HTTPConnection(host, port, timeout=timeout,
                                            source_address=(source, 0) if source else None)
    try:
        connection.request(method, path, body=body)
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read().decode(errors="replace")
    finally:
        connection.close()


def scraped(endpoint, what):
    """A scrape from the scraper's address, answered within the idle timeout, or a Failure that
    says what was going on."""
    try:
        status, _, text = request(endpoint)
    except OSError as e:
        raise Failure("no scrape from %s within %d s %s: %s" % (SCRAPER, IDLE_TIMEOUT, what, e))
    check(status == 200 and "# TYPE tavix_ready gauge" in text, "a scrape %s: %d\n%s" % (what, status, text[:300]))
    return text


def more_descriptors():
    """This test holds a thousand sockets at once."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))


class Held:
    """Connections from one address to the endpoint, each opened again as soon as the server
    closes it, until stop: idle ones send nothing, trickling ones a byte of an endless header
    every `every` seconds. One thread watches them all."""

    def __init__(self, address, source, count, every=None):
        self.address = address
        self.source = source
        self.every = every
        self.closed = 0
        self.selector = selectors.DefaultSelector()
        self.sent = {}
        self.stopping = threading.Event()
        for _ in range(count):
            self._open()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _open(self):
        # Without waiting for the handshake: a server at its limit leaves it in the kernel's queue.
        s = socket.socket(socket.AF_INET6 if ":" in self.address[0] else socket.AF_INET)
        try:
            s.bind((self.source, 0))
            s.setblocking(False)
            s.connect_ex(self.address)
        except OSError:
            s.close()
            return False
        self.selector.register(s, selectors.EVENT_READ)
        self.sent[s] = 0
        return True

    def _run(self):
        request = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: "
        next_trickle = time.monotonic()
        missing = 0
        while not self.stopping.is_set():
            for key, _ in self.selector.select(timeout=0.05):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.selector.unregister(s)
                    del self.sent[s]
                    s.close()
                    self.closed += 1
                    missing += 1
            # Opened again at once, though not in a loop that spins on a refusal.
            while missing and not self.stopping.is_set() and self._open():
                missing -= 1
            if self.every and time.monotonic() >= next_trickle:
                next_trickle = time.monotonic() + self.every
                for s in list(self.sent):
                    n = self.sent[s]
                    try:
                        s.send(request[n:n + 1] if n < len(request) else b"a")
                        self.sent[s] = n + 1
                    except OSError:
                        pass

    def count(self):
        return len(self.sent)

    def stop(self):
        self.stopping.set()
        self.thread.join(30)
        for s in list(self.sent):
            s.close()
        self.selector.close()


def attacked(endpoint, what, attack, seconds):
    """Scrapes from the scraper's address while the attack runs for seconds, and after it."""
    try:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            scraped(endpoint, "while %s" % what)
            time.sleep(0.5)
    finally:
        attack.stop()
    scraped(endpoint, "after %s" % what)


def case_http():
    """GET and HEAD on /metrics, /readyz and /livez; 405 with Allow; 404; no warning on
    loopback, nor libmicrohttpd's own about its logger"""
    with Endpoint() as endpoint:
        check("MHD_OPTION" not in endpoint.host.stderr(), "libmicrohttpd's own warning:\n" + endpoint.host.stderr())
        for method, path, status, body in REQUESTS:
            got, headers, text = request(endpoint, method, path, body=b"x=1" if method in ("POST", "PUT") else None)
            what = "%s %s: %d %s" % (method, path, got, headers)
            check(got == status, "%s, not %d" % (what, status))
            if status == 200 and path.startswith("/metrics"):
                check(headers.get("Content-Type", "").startswith("text/plain; version=0.0.4"), what)
                check(("# TYPE tavix_ready gauge" in text) == body, "%s: body %r" % (what, text[:200]))
            if status == 200 and not path.startswith("/metrics"):
                check(headers.get("Content-Type", "").startswith("text/plain"), what)
                check((text == ("ready\n" if path == "/readyz" else "live\n")) == body, "%s: %r" % (what, text))
            if status == 405:
                check(headers.get("Allow") == "GET, HEAD", what)
        endpoint.host.stop()  # its whole stderr, once it has ended
        err = endpoint.host.stderr()
        check(NO_AUTHENTICATION not in err, "a warning on loopback:\n" + err)


NAMESPACE_ADDRESS = "192.0.2.1"  # TEST-NET-1, on a veth end of the namespace's own


def netns(*options):
    """A host in a network namespace of its own, with its loopback and a veth pair with no
    route out: nothing beyond it reaches the port, and the namespace goes with the process.
    None where there are none."""
    if subprocess.run(["unshare", "--net", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("endpoint: no network namespace here (not root?): not checked")
        return None
    script = ('ip link set lo up && ip link add d0 type veth peer name d1 && ip addr add %s/32 dev d0 && '
              'ip link set d0 up && ip link set d1 up && exec "$0" "$@"' % NAMESPACE_ADDRESS)
    return Endpoint(*options, prefix=["unshare", "--net", "sh", "-c", script])


def in_namespace(endpoint, code):
    """Runs python code in the host's network namespace (nsenter), for a client there."""
    out = subprocess.run(["nsenter", "--net=/proc/%d/ns/net" % endpoint.host.process.pid, sys.executable, "-c", code],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return out.returncode, out.stdout.decode(errors="replace")


def case_beyond_loopback():
    """0.0.0.0, and another address of the machine, log one warning: no authentication"""
    for address in ("0.0.0.0", NAMESPACE_ADDRESS):
        setting = "Tavix.Metrics.Endpoint=%s:0" % address
        endpoint = netns("--" + setting)
        if not endpoint:
            return
        with endpoint:
            endpoint.host.stop()  # its whole stderr, once it has ended
            err = endpoint.host.stderr()
            warnings = [line for line in err.splitlines() if NO_AUTHENTICATION in line]
            check(len(warnings) == 1 and setting in warnings[0], "not one warning for %s:\n%s" % (address, err))


def case_ipv6():
    """[::1]:port serves as 127.0.0.1:port does; [::]:port serves IPv6 and IPv4 on one socket"""
    with Endpoint("--Tavix.Metrics.Endpoint=[::1]:0") as endpoint:
        check(endpoint.url.netloc.startswith("[::1]:"), "the URL of [::1]: %s" % endpoint.url.geturl())
        for path in ("/metrics", "/readyz"):
            status, _, _ = request(endpoint, path=path, source=None)
            check(status == 200, "GET %s on [::1]: %d" % (path, status))
        endpoint.host.stop()  # its whole stderr, once it has ended
        err = endpoint.host.stderr()
        check(NO_AUTHENTICATION not in err, "a warning for [::1]:\n" + err)
    endpoint = netns("--Tavix.Metrics.Endpoint=[::]:0")
    if endpoint:
        with endpoint:
            code = ("import http.client\nfor h in ('127.0.0.1', '::1'):\n"
                    "    c = http.client.HTTPConnection(h, %d, timeout=5)\n"
                    "    c.request('GET', '/metrics')\n    r = c.getresponse()\n"
                    "    print(h, r.status, b'tavix_ready' in r.read())\n" % endpoint.url.port)
            status, out = in_namespace(endpoint, code)
            check(status == 0 and out.split() == ["127.0.0.1", "200", "True", "::1", "200", "True"],
                  "[::] over both families: %s" % out)
            endpoint.host.stop()  # its whole stderr, once it has ended
            err = endpoint.host.stderr()
            warnings = [line for line in err.splitlines() if NO_AUTHENTICATION in line]
            check(len(warnings) == 1, "not one warning for [::]:\n" + err)


def case_idle_flood():
    """a thousand idle connections from another address, opened before the scraper's and
    again as soon as closed"""
    more_descriptors()
    with Endpoint() as endpoint:
        held = Held(endpoint.address(), ATTACKER, 1000)
        attacked(endpoint, "1000 idle connections from %s" % ATTACKER, held, 2 * IDLE_TIMEOUT)
        check(held.closed >= 900, "the endpoint closed only %d of them" % held.closed)


def case_trickle():
    """two hundred connections from another address, each trickling a header byte every 3 s,
    never idle long enough to be closed"""
    more_descriptors()
    with Endpoint() as endpoint:
        held = Held(endpoint.address(), ATTACKER, 200, every=3)
        attacked(endpoint, "200 trickling connections from %s" % ATTACKER, held, 2 * IDLE_TIMEOUT)


class Flood:
    """Threads that connect from source, send what, and close, as fast as they can, until stop."""

    def __init__(self, address, source, what, threads=4):
        self.stopping = threading.Event()
        self.sent = 0
        self.threads = [threading.Thread(target=self._run, args=(address, source, what), daemon=True)
                        for _ in range(threads)]
        for t in self.threads:
            t.start()

    def _run(self, address, source, what):
        while not self.stopping.is_set():
            try:
                with socket.create_connection(address, timeout=2, source_address=(source, 0)) as s:
                    s.sendall(what)
                self.sent += 1
            except OSError:
                self.stopping.wait(0.01)

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(30)


def case_half_close():
    """a flood of partial requests from another address, each closed by its sender as soon as
    sent: none holds a slot, during the flood or after it"""
    with Endpoint() as endpoint:
        flood = Flood(endpoint.address(), ATTACKER, b"GET /metrics HTTP")
        attacked(endpoint, "a flood of half-closed partial requests from %s" % ATTACKER, flood, IDLE_TIMEOUT)
        check(flood.sent > 100, "the flood sent only %d requests" % flood.sent)


def case_log_flood():
    """HTTP/2's preface, sent and closed in a loop: at most a line a second on the log, with the
    count of those held back"""
    with Endpoint() as endpoint:
        began = time.monotonic()
        flood = Flood(endpoint.address(), ATTACKER, b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")
        attacked(endpoint, "a flood of HTTP/2 prefaces from %s" % ATTACKER, flood, 3)
        endpoint.host.stop()  # its whole stderr, once it has ended
        err = endpoint.host.stderr()
        seconds = time.monotonic() - began
        lines = [line for line in err.splitlines() if "Tavix.Metrics.Endpoint" in line]
        check(flood.sent > 100, "the flood sent only %d requests" % flood.sent)
        check(1 <= len(lines) <= seconds + 2, "%d lines in %.1f s:\n%s" % (len(lines), seconds, "\n".join(lines[:20])))
        check(any(re.search(r"\(and \d+ earlier failures? not shown\)", line) for line in lines),
              "no line counts those held back:\n" + "\n".join(lines))


def ice_pings(proxy):
    """A ping over a new connection of a client of its own: whether Ice accepts one."""
    code = ("import Ice, sys\nwith Ice.initialize(['--Ice.Default.InvocationTimeout=5000']) as c:\n"
            "    c.stringToProxy(sys.argv[1]).ice_ping()\n")
    out = subprocess.run([sys.executable, "-c", code, proxy], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=60)
    return out.returncode == 0, out.stdout.decode(errors="replace")


def case_descriptors():
    """with RLIMIT_NOFILE at 100, two hundred connections from one address and then a crowd
    from fifty leave Ice the descriptors it needs"""
    more_descriptors()
    limit = ["sh", "-c", 'ulimit -n 100 && exec "$0" "$@"']
    with Endpoint(prefix=limit) as endpoint:
        one = Held(endpoint.address(), ATTACKER, 200)
        try:
            pinged, out = ice_pings(endpoint.proxy)
            check(pinged, "a new Ice connection while 200 metrics connections from %s:\n%s\n%s" % (
                ATTACKER, out, endpoint.host.stderr()))
            scraped(endpoint, "while 200 connections from %s" % ATTACKER)
        finally:
            one.stop()
        crowd = [Held(endpoint.address(), "127.0.0.%d" % (10 + i), 8) for i in range(50)]
        try:
            pinged, out = ice_pings(endpoint.proxy)
            check(pinged, "a new Ice connection while 400 metrics connections from 50 addresses:\n%s\n%s" % (
                out, endpoint.host.stderr()))
        finally:
            for held in crowd:
                held.stop()
        scraped(endpoint, "after the crowd")


def case_allow_from():
    """Tavix.Metrics.AllowFrom: a connection from elsewhere is closed at accept, before a byte"""
    with Endpoint("--Tavix.Metrics.AllowFrom=127.0.0.1/32, ::1") as endpoint:
        scraped(endpoint, "from an allowed address")
        with socket.create_connection(endpoint.address(), timeout=IDLE_TIMEOUT, source_address=(ATTACKER, 0)) as s:
            try:
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = s.recv(4096)
            except ConnectionResetError:
                answer = b""
        check(answer == b"", "a connection from %s was answered: %r" % (ATTACKER, answer[:200]))
        endpoint.host.wait_line(r"refused a connection from %s" % re.escape(ATTACKER), source="stderr")


def case_long_names():
    """operation names of 16 KB for a servant that answers any name: they are counted under
    (other), and the scrape stays small"""
    import Ice
    with Endpoint() as endpoint:
        any_proxy = "any" + endpoint.proxy[len("service"):]
        with Ice.initialize() as communicator:
            target = communicator.stringToProxy(any_proxy)
            for i in range(300):
                name = ("%d-" % i) + "x" * (16 * 1024)
                ok, _ = target.ice_invoke(name, Ice.OperationMode.Normal, b"")
                check(ok, "the call of a long name failed")
            for name in ("(not found)", "(unresolved)", "(other)"):
                target.ice_invoke(name, Ice.OperationMode.Normal, b"")
        text = scraped(endpoint, "after 300 long names")
        check(len(text) < 256 * 1024, "a scrape of %d bytes after 300 long names" % len(text))
        other = re.search(r'^tavix_dispatches_total\{adapter="Watched",operation="\(other\)",outcome="success"\} (\S+)$',
                          text, re.M)
        check(other and float(other.group(1)) == 303, "not 303 under (other):\n%s" % text[:3000])
        check(not re.search(r'operation="\(not found\)",outcome="success"', text), "a caller's (not found):\n" + text)


def case_shared_scrape():
    """sixty-four scrapes at once from eight addresses, of a registry too long for the sockets'
    buffers, while calls change it, share their renderings"""
    import Ice
    more_descriptors()
    env = dict(os.environ, WATCHED_ANY_ADAPTERS="4")
    with Endpoint(env=env) as endpoint:
        anys = re.findall(r"^any (.*)$", endpoint.host.out.decode(), re.M)
        check(len(anys) == 4, "the host's other adapters: %r" % endpoint.host.out)
        stop = threading.Event()
        with Ice.initialize() as communicator:
            targets = [communicator.stringToProxy(p) for p in anys]
            # As many names on each adapter as it has series for, as long as they may be.
            for target in targets:
                for i in range(256):
                    target.ice_invoke(("%03d" % i) * 42, Ice.OperationMode.Normal, b"")
            size = len(scraped(endpoint, "of the long registry"))

            def calls():
                while not stop.is_set():
                    targets[0].ice_invoke("000" * 42, Ice.OperationMode.Normal, b"")
            caller = threading.Thread(target=calls, daemon=True)
            caller.start()
            try:
                host, port = endpoint.address()

                def asked(i, window=None):
                    s = socket.socket()
                    if window:
                        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, window)
                    s.settimeout(IDLE_TIMEOUT)
                    s.bind(("127.0.0.%d" % (11 + i % 8), 0))
                    s.connect((host, port))
                    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    return s
                # A rendering is shared while a response of it is still being sent and for 1 s
                # after it was made. One response read a little each second (never idle long
                # enough to be closed) keeps it being sent; every later rendering then comes at
                # least 1 s after the one before, whatever the pace of the host (a sanitizer's
                # included), so the 63 others share at most one text per second from the held
                # one's request to the last answer.
                began = time.monotonic()
                # A small window: the held response stays on its way while the others are asked for.
                held = asked(0, 4096)
                check(held.recv(1 << 12).startswith(b"HTTP/1.1 200"), "the held scrape was not answered")
                held.setblocking(False)
                held_read = time.monotonic()
                sockets = [asked(i) for i in range(1, 64)]
                # Read all at once, so that none sits idle past the timeout behind the others.
                answers = dict((s, []) for s in sockets)
                with selectors.DefaultSelector() as selector:
                    for s in sockets:
                        s.setblocking(False)
                        selector.register(s, selectors.EVENT_READ)
                    deadline = time.monotonic() + 60
                    while selector.get_map() and time.monotonic() < deadline:
                        for key, _ in selector.select(timeout=0.5):
                            chunk = key.fileobj.recv(1 << 16)
                            if chunk:
                                answers[key.fileobj].append(chunk)
                            else:
                                selector.unregister(key.fileobj)
                                key.fileobj.close()
                        if time.monotonic() - held_read >= 1:
                            try:
                                held.recv(1 << 12)
                            except BlockingIOError:
                                pass
                            held_read = time.monotonic()
                    check(not selector.get_map(), "scrapes still unanswered after 60 s")
                took = time.monotonic() - began
                held.close()
                bodies = []
                for chunks in answers.values():
                    answer = b"".join(chunks)
                    check(answer.startswith(b"HTTP/1.1 200"), "a scrape of 64: %r" % answer[:200])
                    bodies.append(answer.split(b"\r\n\r\n", 1)[1])
            finally:
                stop.set()
                caller.join(30)
        check(size > 5 * 1024 * 1024, "the registry makes a scrape of only %d bytes" % size)
        most = 1 + int(took)
        check(len(set(bodies)) <= most, "63 scrapes asked for while one was held got %d different texts in %.1f s "
              "(at most %d)" % (len(set(bodies)), took, most))


def gate_file():
    path = os.path.join(WORK, "ready")
    if os.path.exists(path):
        os.remove(path)
    return path


def case_probes():
    """/readyz 503 before ready, 200 when ready, 503 from the shutdown on; /livez 200 while the
    pool answers, 503 while every dispatch thread is held"""
    import Ice
    here = os.path.dirname(os.path.abspath(__file__))
    Ice.loadSlice(os.path.join(here, "Watched.ice"))
    import Watched
    gate = gate_file()
    env = dict(os.environ, WATCHED_READY_WHEN=gate)
    with Endpoint("--Ice.ThreadPool.Server.Size=2", env=env) as endpoint:
        def probe(path, status, text):
            def answered():
                got = request(endpoint, path=path)
                return got if got[0] == status and got[2] == text + "\n" else None
            try:
                return wait_for("%s to answer %d %r" % (path, status, text), answered, timeout=30)
            except Failure as e:
                raise Failure("%s; last answer %s" % (e, request(endpoint, path=path)))
        check(request(endpoint, path="/readyz")[0] == 503, "/readyz before ready")
        probe("/readyz", 503, "not ready: starting")
        probe("/livez", 200, "live")
        open(gate, "w").close()
        probe("/readyz", 200, "ready")
        with Ice.initialize() as communicator:
            service = Watched.ServicePrx.uncheckedCast(communicator.stringToProxy(endpoint.proxy))
            holds = [service.holdAsync() for _ in range(2)]
            probe("/livez", 503, "not live: the server thread pool did not answer a ping within 2000 ms")
            probe("/readyz", 200, "ready")
            endpoint.host.send_signal(signal.SIGUSR1)
            for h in holds:
                h.result(30)
            probe("/livez", 200, "live")
            # SIGTERM while a call is held: the shutdown begins but cannot end, and meanwhile
            # the endpoint answers, no longer ready.
            held = service.sleepAsync(10000, False)
            wait_for("the sleep to be dispatched", lambda: re.search(
                r'^tavix_dispatches_in_progress\{adapter="Watched",operation="\(unresolved\)"\} 1$',
                request(endpoint)[2], re.M))
            endpoint.host.send_signal(signal.SIGTERM)
            probe("/readyz", 503, "not ready: shutting down")
            probe("/livez", 200, "live: shutting down")
            held.result(30)
        status = endpoint.host.finish()
        check(status == 0, "the host ended with %d:\n%s" % (status, endpoint.host.stderr()))


CASES = [(name, " ".join(body.__doc__.split()), body) for name, body in [
    ("http", case_http),
    ("beyond_loopback", case_beyond_loopback),
    ("ipv6", case_ipv6),
    ("idle_flood", case_idle_flood),
    ("trickle", case_trickle),
    ("half_close", case_half_close),
    ("log_flood", case_log_flood),
    ("descriptors", case_descriptors),
    ("allow_from", case_allow_from),
    ("long_names", case_long_names),
    ("shared_scrape", case_shared_scrape),
    ("probes", case_probes),
]]


def main(argv):
    global HOST_EXE, WORK
    if argv[1:] == ["--list"]:
        return cases(["--list"], CASES)
    HOST_EXE, WORK = argv[1:3]
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    return cases(argv[3:], CASES)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
