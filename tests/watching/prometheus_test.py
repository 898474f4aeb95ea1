#!/usr/bin/python3
"""A real Prometheus server scrapes a Tavix host every second, on 127.0.0.1 only.

With IceMX's metrics on as well, after exactly 1,000 calls of one operation and 10 that raise, Prometheus' query API returns
1000 and 10 for the counters and 1 for tavix_ready; 100 more calls add their exact bytes in
and out; operation names no servant has (one of them
not UTF-8) share one series, a servant's real operation called after them has its own, a name
that is not UTF-8 and that a servant answers is scraped as valid UTF-8, and the target stays up;
every scrape is answered while tens of idle and trickling connections hold the metrics
port, opened again as soon as they are closed; the process_* figures agree with /proc; while every thread
the pool may have is in a call, a scrape says so and the time with none left counts it;
promtool accepts a scrape with no warning; a scrape answers while every dispatch thread is held; after SIGTERM, the last
scrape the server answered has tavix_ready 0.

Usage: prometheus_test.py <watched_host> <raw_caller> <Watched.ice> <work dir>
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

import Ice
import IceMX

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Failure, Host, check, free_port, main_of, wait_for, write  # noqa: E402

THREADS = 2  # the server thread pool's size: every one of them is held at once
SLEEP_S = 2  # how long each thread is kept in a call while another call waits for one
LIFETIME = 280  # s: the host's and Prometheus' at most, within the test's own bound
# A query or a scrape that fails this way has no answer yet: a wait polls it again.
POLL = dict(interval=0.2, errors=(OSError, urllib.error.URLError, ValueError))


def get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read().decode()


class Prometheus:
    def __init__(self, target, work):
        port = free_port()
        self.url = "http://127.0.0.1:%d" % port
        config = write(os.path.join(work, "prometheus.yml"),
                       "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                       "scrape_configs:\n  - job_name: tavix\n    static_configs:\n"
                       "      - targets: ['%s']\n" % target)
        self.process = Host([
            "prometheus", "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(work, "data"),
            "--web.listen-address=127.0.0.1:%d" % port], lifetime=LIFETIME)
        # Prometheus takes its time to start: wait on its own readiness, bounded.
        wait_for("Prometheus to be ready", lambda: get(self.url + "/-/ready") and True, **POLL)

    def query(self, expression):
        """The value of an instant query with one series, or None when it has none."""
        body = json.loads(get(self.url + "/api/v1/query?" + urllib.parse.urlencode({"query": expression})))
        check(body["status"] == "success", "query %s failed: %s" % (expression, body))
        result = body["data"]["result"]
        check(len(result) <= 1, "query %s: more than one series: %s" % (expression, result))
        return float(result[0]["value"][1]) if result else None

    def check_up_since(self, began, what):
        """At least 3 scrapes of the target since began (time.time()), and every one found it up."""
        def window():
            return "[%ds]" % (int(time.time() - began) + 1)
        wait_for("3 scrapes %s" % what,
                 lambda: True if (self.query('count_over_time(up{job="tavix"}%s)' % window()) or 0) >= 3 else None,
                 **POLL)
        check(self.query('min_over_time(up{job="tavix"}%s)' % window()) == 1, "the target went down " + what)

    def wait_value(self, expression, expected):
        seen = []

        def probe():
            value = self.query(expression)
            seen[:] = [value]
            return True if value == expected else None
        try:
            wait_for("%s == %s" % (expression, expected), probe, **POLL)
        except Failure as e:
            raise Failure("%s; last value %s" % (e, seen))


class HeldConnections:
    """Connections to the metrics port that send nothing or trickle a request a byte a second,
    each opened again as soon as the server closes it, until stop."""

    def __init__(self, address, idle, trickling):
        self.address = address
        self.lock = threading.Lock()
        self.closed = {"idle": 0, "trickling": 0}
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._hold, args=("idle",), daemon=True) for _ in range(idle)] + [
            threading.Thread(target=self._hold, args=("trickling",), daemon=True) for _ in range(trickling)]
        for t in self.threads:
            t.start()

    def _hold(self, kind):
        request = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 10000
        while not self.stopping.is_set():
            try:
                with socket.create_connection(self.address, timeout=30) as s:
                    s.settimeout(1)
                    sent = 0
                    while not self.stopping.is_set():
                        if kind == "trickling" and sent < len(request):
                            s.send(request[sent:sent + 1])
                            sent += 1
                        try:
                            if s.recv(4096) == b"":
                                break
                        except socket.timeout:
                            continue
            except OSError:
                pass
            if not self.stopping.is_set():
                with self.lock:
                    self.closed[kind] += 1
                # As soon as it is closed, though not in a loop that spins on a refusal.
                self.stopping.wait(0.05)

    def closed_counts(self):
        with self.lock:
            return dict(self.closed)

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(30)


def held_endpoint(prometheus, metrics_url, service):
    """Tens of connections hold the metrics port: every scrape is still answered, and Ice too."""
    url = urllib.parse.urlparse(metrics_url)
    began = time.time()
    held = HeldConnections((url.hostname, url.port), idle=40, trickling=10)
    try:
        # Until the server has closed every idle connection once (and they are held again):
        # scrapes all along, by Prometheus and by this test, within Prometheus' default
        # scrape timeout of 10 s; Ice answers throughout.
        scrapes = 0
        deadline = time.monotonic() + 120
        while held.closed_counts()["idle"] < 40 or scrapes < 3:
            check(time.monotonic() < deadline, "idle connections not closed: %s" % held.closed_counts())
            try:
                text = get(metrics_url, timeout=10)
            except OSError as e:
                raise Failure("a scrape with %s connections held: %s" % (held.closed_counts(), e))
            check("tavix_ready 1" in text, "a scrape with connections held:\n" + text)
            # The held connections are the process's file descriptors.
            fds = re.search(r"^process_open_fds (\S+)$", text, re.M)
            check(fds and float(fds.group(1)) >= 40, "process_open_fds with 50 connections held:\n" + text)
            scrapes += 1
            service.ping()
            time.sleep(0.5)
        # Every scrape Prometheus made meanwhile (1 s timeout) found the target up.
        prometheus.check_up_since(began, "while connections were held")
    finally:
        held.stop()


def process_figures(text, pid, began):
    """The standard process figures, against what the system says of the host."""
    values = {}
    for name in ("cpu_seconds_total", "resident_memory_bytes", "virtual_memory_bytes", "open_fds", "max_fds",
                 "start_time_seconds"):
        m = re.search(r"^process_%s (\S+)$" % name, text, re.M)
        check(m, "no process_%s:\n%s" % (name, text))
        values[name] = float(m.group(1))
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu_after = (int(fields[14 - 3]) + int(fields[15 - 3])) / os.sysconf("SC_CLK_TCK")
    with open("/proc/%d/limits" % pid) as f:
        limit = re.search(r"^Max open files\s+(\d+)", f.read(), re.M)
    checks = [
        (0 <= values["cpu_seconds_total"] <= cpu_after, "CPU seconds beyond the host's own count %s" % cpu_after),
        (0 < values["resident_memory_bytes"] <= values["virtual_memory_bytes"], "resident and virtual memory"),
        (values["open_fds"] >= 3 and values["open_fds"] <= values["max_fds"], "open and maximum fds"),
        (limit and values["max_fds"] == float(limit.group(1)), "max fds against /proc's limits: %s" % limit),
        # Whole seconds from the boot time, ticks from there: started after the test did.
        (began - 1 <= values["start_time_seconds"] <= time.time(), "start time against %s" % began),
    ]
    for ok, what in checks:
        check(ok, "process figures: %s: %s" % (what, values))


def hostile_names(prometheus, caller_exe, proxy_text, service):
    """Operation names the callers chose: they neither break a scrape nor make series."""
    began = time.time()
    made_up = ["made-up-%d" % i for i in range(300)]
    any_text = "any" + proxy_text[len("service"):]
    calls = [(proxy_text, "ff")] + [(proxy_text, name.encode().hex()) for name in made_up] + [
        (any_text, "ff225c0a")]
    for target in (proxy_text, any_text):
        hexes = [h for t, h in calls if t == target]
        out = subprocess.run([caller_exe, target] + hexes, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=120)
        expected = "ok" if target == any_text else "::Ice::OperationNotExistException"
        lines = out.stdout.decode(errors="replace").splitlines()
        check(out.returncode == 0 and lines == ["%s %s" % (h, expected) for h in hexes],
              "raw_caller %s: status %d:\n%s" % (target, out.returncode, "\n".join(lines[:20])))
    # The servant's own operation, first called after the flood.
    service.sleep(0, False)

    total = 'tavix_dispatches_total{adapter="Watched",operation="%s",outcome="%s"}'
    prometheus.wait_value(total % ("(not found)", "not_found"), 1 + len(made_up))
    prometheus.wait_value(total % ("sleep", "success"), 1)
    # 0xFF " \ newline, as PromQL quotes it: U+FFFD for the bytes that are not UTF-8.
    prometheus.wait_value(total % (r'\ufffd\"\\\ufffd', "success"), 1)
    check(prometheus.query('count({__name__=~"tavix_.*",operation=~"made-up.*"})') is None,
          "a made-up operation name has a series")
    # Every scrape since the names were sent was taken: the target never went down.
    prometheus.check_up_since(began, "after the callers' names")


def saturated(metrics_url, service):
    """Every thread the pool may have in a call of SLEEP_S, then a call that waits for one: the
    scrape says in use = SizeMax meanwhile, and the time with no thread left grows by at least
    what remained of the calls from that scrape on."""
    def figure(text, name):
        m = re.search(r"^%s (\S+)$" % re.escape(name), text, re.M)
        check(m, "no %s:\n%s" % (name, text))
        return float(m.group(1))
    exhausted = "tavix_server_threads_exhausted_seconds_total"
    before = figure(get(metrics_url), exhausted)
    sent = time.monotonic()
    sleeps = [service.sleepAsync(SLEEP_S * 1000, False) for _ in range(THREADS)]

    def all_sleeping():
        text = get(metrics_url)
        sleeping = 'tavix_dispatches_in_progress{adapter="Watched",operation="sleep"}'
        return text if figure(text, sleeping) == THREADS else None
    text = wait_for("every dispatch thread in sleep", all_sleeping, **POLL)
    seen = time.monotonic()
    check(figure(text, "tavix_server_threads_max") == THREADS and figure(text, "tavix_server_threads_in_use") == THREADS,
          "every thread in a call, but in use is not SizeMax (%d):\n%s" % (THREADS, text))
    service.ping()  # read only once a sleep has ended
    waited = time.monotonic() - seen
    for s in sleeps:
        s.result(30)
    grown = figure(get(metrics_url), exhausted) - before
    # From the scrape (before seen) to the first sleep's end (after sent + SLEEP_S), no
    # thread was left: the clocks are both the system's monotonic clock.
    least = max(0.0, sent + SLEEP_S - seen)
    check(grown > 0 and grown >= least,
          "%s grew by %s, not by at least %s; the ping waited %.3f s" % (exhausted, grown, least, waited))


def run(host_exe, caller_exe, slice_file, work):
    Ice.loadSlice(slice_file)
    import Watched

    # IceMX's metrics on too: Ice then composes its observer with the library's, and both count.
    admin_port = free_port()
    began = time.time()
    host = Host([host_exe, "--Tavix.Metrics.Endpoint=127.0.0.1:0", "--Tavix.Trace.Lifecycle=1",
                 "--Ice.ThreadPool.Server.Size=%d" % THREADS,
                 "--Ice.Admin.Endpoints=tcp -h 127.0.0.1 -p %d" % admin_port,
                 "--Ice.Admin.InstanceName=watched",
                 "--IceMX.Metrics.Debug.GroupBy=operation"], lifetime=LIFETIME, name="host")
    prometheus = None
    try:
        proxy_text = host.wait_line(r"^serving (.*)$").group(1)
        metrics_url = host.wait_line(r"metrics at (http://\S+)", source="stderr").group(1)
        target = urllib.parse.urlparse(metrics_url).netloc
        prometheus = Prometheus(target, work)

        with Ice.initialize() as communicator:
            service = Watched.ServicePrx.uncheckedCast(communicator.stringToProxy(proxy_text))
            for _ in range(10):
                try:
                    service.fail()
                    raise Failure("fail() returned")
                except Watched.Refused:
                    pass
            for _ in range(1000):
                service.ping()

            # Bytes, from a scrape to the next: 100 pings, each a request of 41 bytes (header 14,
            # request id 4, identity "service" 9, facet 1, "ping" 5, mode 1, context 1,
            # encapsulation 6) and a reply of 25 (header 14, request id 4, status 1, encapsulation 6).
            # A request is counted when it is read, before it is dispatched; a reply once it is
            # written, which the client may see first: the reply of the ping just before the
            # first scrape may be counted after it, and the last of the 100 a moment late.
            def bytes_now():
                text = get(metrics_url)
                found = [re.search(r'^tavix_%s_bytes_total\{adapter="Watched"\} (\S+)$' % d, text, re.M)
                         for d in ("received", "sent")]
                check(all(found), "no bytes received and sent for the adapter:\n%s" % text)
                return [float(m.group(1)) for m in found]
            before = bytes_now()
            for _ in range(100):
                service.ping()

            def replies_counted():
                now = bytes_now()
                return now if now[1] - before[1] >= 100 * 25 else None
            after = wait_for("the 100th reply counted", replies_counted)
            check(after[0] - before[0] == 100 * 41 and after[1] - before[1] in (100 * 25, 101 * 25),
                  "bytes received and sent for 100 pings: %s then %s" % (before, after))

            # A second client's connection comes and goes: accepted counts it, open no longer.
            with Ice.initialize() as other:
                other.stringToProxy(proxy_text).ice_ping()
            adapter = '{adapter="Watched"}'
            prometheus.wait_value("tavix_connections_accepted_total" + adapter, 2)
            prometheus.wait_value("tavix_connections_open" + adapter, 1)

            labels = '{adapter="Watched",operation="%s"}'
            outcome = '{adapter="Watched",operation="%s",outcome="%s"}'
            prometheus.wait_value("tavix_dispatches_total" + outcome % ("ping", "success"), 1100)
            prometheus.wait_value("tavix_dispatches_total" + outcome % ("fail", "user_exception"), 10)
            prometheus.wait_value("tavix_dispatches_total" + outcome % ("fail", "success"), 0)
            prometheus.wait_value("tavix_dispatches_total" + outcome % ("ping", "user_exception"), 0)
            prometheus.wait_value("tavix_ready", 1)
            prometheus.wait_value('tavix_run_state{state="running"}', 1)
            prometheus.wait_value("tavix_dispatch_duration_seconds_count" + labels % "ping", 1100)

            admin = communicator.stringToProxy("watched/admin:tcp -h 127.0.0.1 -p %d" % admin_port)
            maps, _ = IceMX.MetricsAdminPrx.checkedCast(admin, "Metrics").getMetricsView("Debug")
            totals = {e.id: e.total for e in maps.get("Dispatch", [])}
            check(totals.get("ping") == 1100 and totals.get("fail") == 10, "IceMX's counts: %s" % totals)

            hostile_names(prometheus, caller_exe, proxy_text, service)
            process_figures(get(metrics_url), host.process.pid, began)
            held_endpoint(prometheus, metrics_url, service)

            scrape = get(metrics_url)
            lint = subprocess.run(["promtool", "check", "metrics"], input=scrape.encode(),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            check(lint.returncode == 0 and not lint.stdout.strip(),
                  "promtool check metrics: status %d:\n%s" % (lint.returncode, lint.stdout.decode()))

            saturated(metrics_url, service)

            # Every dispatch thread held: the scrape still answers, and says so.
            holds = [service.holdAsync() for _ in range(THREADS)]

            def all_held():
                text = get(metrics_url)
                busy = re.search(r"^tavix_server_threads_in_use (\S+)$", text, re.M)
                # hold has not been answered yet: its dispatches are in progress as "(unresolved)".
                held = re.search(r'^tavix_dispatches_in_progress\{adapter="Watched",operation="\(unresolved\)"\} (\S+)$',
                                 text, re.M)
                return text if busy and held and float(held.group(1)) == THREADS else None
            text = wait_for("every dispatch thread to be held", all_held, **POLL)
            check(re.search(r"^tavix_server_threads %d$" % THREADS, text, re.M),
                  "tavix_server_threads is not %d:\n%s" % (THREADS, text))
            check(re.search(r"^tavix_server_threads_in_use %d$" % THREADS, text, re.M),
                  "tavix_server_threads_in_use is not %d:\n%s" % (THREADS, text))
            check(re.search(r"^tavix_server_threads_max %d$" % THREADS, text, re.M),
                  "tavix_server_threads_max is not %d:\n%s" % (THREADS, text))

            # SIGTERM while the calls are held: the run shuts down but cannot end, so the
            # server answers scrapes that say it is no longer ready.
            host.process.send_signal(signal.SIGTERM)
            prometheus.wait_value("tavix_ready", 0)
            prometheus.wait_value('tavix_run_state{state="shutting_down"}', 1)
            host.process.send_signal(signal.SIGUSR1)
            for h in holds:
                h.result(30)
            status = host.finish(timeout=60)
            check(status == 0, "host exited with %d:\n%s" % (status, host.stderr()))

        # Prometheus sees the target go, and the last scrape it got says 0.
        prometheus.wait_value('up{job="tavix"}', 0)
        prometheus.wait_value("last_over_time(tavix_ready[10m])", 0)
    finally:
        host.close()
        if prometheus:
            prometheus.process.close()


def main(host_exe, caller_exe, slice_file, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run(host_exe, caller_exe, slice_file, work)
    print("prometheus: counters, callers' names, readiness, promtool and the held scrape as expected")


if __name__ == "__main__":
    sys.exit(main_of(main, *sys.argv[1:5]))
