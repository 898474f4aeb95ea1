#!/usr/bin/python3
"""The endpoint over HTTPS with client certificates and passwords, as its consumers meet it.

A real Prometheus scrapes it with `scheme: https`, `tls_config` and `basic_auth`; HAProxy checks
its /readyz and /livez as a load balancer does, beside Prometheus reading tavix_ready. The
certificates are openssl's, made for the test; the users file is htpasswd -B's. Each case is a
CTest test of its own (checks.cases).

Usage: https_test.py <watched_host> <Watched.ice> <work dir> <case> | --list
"""

import base64
import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Failure, Host, cases, check, free_port, serving_metrics, wait_for  # noqa: E402

USER = "prometheus"
PASSWORD = "s3cret-of-the-test"
IDLE_TIMEOUT = 5

HOST_EXE = None
SLICE = None
WORK = None


def wait_equal(what, read, expected, timeout=90):
    """Until read() gives expected, for at most timeout seconds; the failure says the last value."""
    seen = []

    def probe():
        seen[:] = [read()]
        return seen[0] == expected
    try:
        wait_for("%s == %s" % (what, expected), probe, timeout=timeout)
    except Failure as e:
        raise Failure("%s; last value %s" % (e, seen))


def run(*args):
    out = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60, cwd=WORK)
    check(out.returncode == 0, "%s: %s" % (" ".join(args), out.stdout.decode(errors="replace")))


def certificate(name, cn, names, ca):
    """name.pem and name.key, for cn and the subjectAltName names, signed by ca."""
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", name + ".key",
        "-out", name + ".csr", "-subj", "/CN=" + cn)
    with open(os.path.join(WORK, name + ".ext"), "w") as f:
        f.write("subjectAltName=%s\n" % names)
    run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
        "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")


def authority(name):
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
        name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name)


def path(name):
    return os.path.join(WORK, name)


def credentials():
    """The authority, the server's certificate (tavix-a) and its renewal (tavix-a and tavix-b),
    the client's, a stranger's from another authority, and the users file."""
    authority("ca")
    authority("other-ca")
    certificate("server", "tavix-a", "DNS:tavix-a,IP:127.0.0.1", "ca")
    certificate("renewed", "tavix-a", "DNS:tavix-a,DNS:tavix-b,IP:127.0.0.1", "ca")
    certificate("client", USER, "DNS:" + USER, "ca")
    certificate("stranger", "stranger", "DNS:stranger", "other-ca")
    shutil.copy(path("server.pem"), path("cert.pem"))
    shutil.copy(path("server.key"), path("key.pem"))
    run("htpasswd", "-B", "-b", "-c", "users", USER, PASSWORD)
    with open(path("client.both.pem"), "w") as f:
        f.write(open(path("client.pem")).read() + open(path("client.key")).read())


def replace(source, target):
    """As a renewal does: a new file renamed over the old one."""
    shutil.copy(path(source), path(target + ".new"))
    os.rename(path(target + ".new"), path(target))


TLS_OPTIONS = ["--Tavix.Metrics.CertFile={w}/cert.pem", "--Tavix.Metrics.KeyFile={w}/key.pem",
               "--Tavix.Metrics.ClientCAFile={w}/ca.pem", "--Tavix.Metrics.UsersFile={w}/users"]


class Endpoint:
    """A watched host serving the endpoint over HTTPS with these options."""

    def __init__(self, options=TLS_OPTIONS, env=None, more=()):
        args = [HOST_EXE, "--Tavix.Trace.Lifecycle=1", "--Tavix.Metrics.Endpoint=127.0.0.1:0"]
        args += [o.format(w=WORK) for o in options] + list(more)
        self.host = Host(args, cwd=WORK, env=env, lifetime=240, name="watched_host")
        self.proxy, self.url = serving_metrics(self.host)

    def target(self):
        return "127.0.0.1:%d" % self.url.port

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.host.close()


def context(cert="client", server_name="tavix-a"):
    c = ssl.create_default_context(cafile=path("ca.pem"))
    if cert:
        c.load_cert_chain(path(cert + ".pem"), path(cert + ".key"))
    return c, server_name


def get(endpoint, where="/metrics", user=USER, password=PASSWORD, cert="client", server_name="tavix-a",
        source="127.0.0.1", method="GET"):
    """(status, headers, body) over HTTPS."""
    c, name = context(cert, server_name)
    raw = socket.create_connection(("127.0.0.1", endpoint.url.port), timeout=IDLE_TIMEOUT, source_address=(source, 0))
    try:
        s = c.wrap_socket(raw, server_hostname=name)
        connection = http.client.HTTPConnection("127.0.0.1", endpoint.url.port, timeout=IDLE_TIMEOUT)
        connection.sock = s
        headers = {}
        if user is not None:
            headers["Authorization"] = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        connection.request(method, where, headers=headers)
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read().decode(errors="replace")
    finally:
        raw.close()


def refused(endpoint, **kwargs):
    """Whether a request with these credentials gets no HTTP answer at all."""
    try:
        get(endpoint, **kwargs)
    except (ssl.SSLError, ConnectionError, http.client.RemoteDisconnected, socket.timeout):
        return True
    return False


class Prometheus:
    """Prometheus on loopback scraping the endpoint with each job's credentials every second."""

    def __init__(self, target, jobs):
        port = free_port()
        self.url = "http://127.0.0.1:%d" % port
        config = path("prometheus.yml")
        text = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n"
        for name, server_name, cert, password in jobs:
            text += ("  - job_name: %s\n    scheme: https\n    tls_config:\n      ca_file: %s\n"
                     "      server_name: %s\n" % (name, path("ca.pem"), server_name))
            if cert:
                text += "      cert_file: %s\n      key_file: %s\n" % (path(cert + ".pem"), path(cert + ".key"))
            text += ("    basic_auth:\n      username: %s\n      password: %s\n"
                     "    static_configs:\n      - targets: ['%s']\n" % (USER, password, target))
        with open(config, "w") as f:
            f.write(text)
        self.host = Host(["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + path("data"),
                          "--web.listen-address=127.0.0.1:%d" % port], cwd=WORK, lifetime=240, name="prometheus")
        wait_for("Prometheus to be ready", lambda: self._get("/-/ready", quiet=True))

    def _get(self, where, quiet=False):
        try:
            with urllib.request.urlopen(self.url + where, timeout=5) as r:
                return r.read().decode()
        except OSError:
            if quiet:
                return None
            raise

    def query(self, expression):
        body = json.loads(self._get("/api/v1/query?" + urllib.parse.urlencode({"query": expression})))
        check(body["status"] == "success", "query %s failed: %s" % (expression, body))
        result = body["data"]["result"]
        return float(result[0]["value"][1]) if result else None

    def last_error(self, job):
        for t in json.loads(self._get("/api/v1/targets"))["data"]["activeTargets"]:
            if t["labels"]["job"] == job:
                return t.get("lastError", "")
        return None

    def wait_value(self, expression, expected):
        wait_equal(expression, lambda: self.query(expression), expected)

    def close(self):
        self.host.close()


def case_prometheus():
    """Prometheus with scheme https, tls_config and basic_auth: up 1; a wrong password 401; no
    client certificate or a stranger's refused; a certificate renewed on disk served without a
    restart"""
    credentials()
    with Endpoint() as endpoint:
        check(endpoint.url.scheme == "https", "the URL: %s" % endpoint.url.geturl())
        prometheus = Prometheus(endpoint.target(), [
            ("good", "tavix-a", "client", PASSWORD),
            ("wrong_password", "tavix-a", "client", "not-" + PASSWORD),
            ("no_client_cert", "tavix-a", None, PASSWORD),
            ("stranger", "tavix-a", "stranger", PASSWORD),
            ("renewed", "tavix-b", "client", PASSWORD),  # a name only the renewed certificate has
        ])
        try:
            prometheus.wait_value('up{job="good"}', 1)
            prometheus.wait_value('tavix_ready{job="good"}', 1)
            for job in ("wrong_password", "no_client_cert", "stranger", "renewed"):
                prometheus.wait_value('up{job="%s"}' % job, 0)
            error = prometheus.last_error("wrong_password")
            check("401" in error, "the wrong password's last error: %r" % error)
            replace("renewed.key", "key.pem")
            replace("renewed.pem", "cert.pem")
            prometheus.wait_value('up{job="renewed"}', 1)
            prometheus.wait_value('up{job="good"}', 1)
        finally:
            prometheus.close()
        endpoint.host.stop()  # its whole stderr, once it has ended
        err = endpoint.host.stderr()
        check(PASSWORD not in err, "the password on the log:\n" + err)


def case_clients():
    """401 with a Basic challenge without the password; no HTTP over plain TCP, without a client
    certificate or with a stranger's; the probes behind the same locks; no secret on the log"""
    credentials()
    with Endpoint() as endpoint:
        status, headers, text = get(endpoint)
        check(status == 200 and "tavix_ready 1" in text, "the right user: %d\n%s" % (status, text[:300]))
        # From an address no wrong password has throttled yet: the hash an unknown name is checked
        # against, so that it costs what a known one does, is a hash of the empty password.
        status, _, _ = get(endpoint, user="nobody", password="", source="127.0.0.3")
        check(status == 401, "an unknown user with the empty password: %d" % status)
        for user, password in ((USER, "wrong"), ("nobody", PASSWORD), (None, None), (USER, "")):
            for where in ("/metrics", "/readyz", "/livez", "/nowhere"):
                status, headers, _ = get(endpoint, where, user=user, password=password)
                check(status == 401 and headers.get("WWW-Authenticate") == 'Basic realm="tavix"',
                      "%s as %s: %d %s" % (where, user, status, headers))
        for where, expected in (("/readyz", "ready\n"), ("/livez", "live\n")):
            status, _, text = get(endpoint, where)
            check(status == 200 and text == expected, "%s: %d %r" % (where, status, text))
        check(refused(endpoint, cert=None), "a client without a certificate was answered")
        check(refused(endpoint, cert="stranger"), "a client with a stranger's certificate was answered")
        with socket.create_connection(("127.0.0.1", endpoint.url.port), timeout=IDLE_TIMEOUT) as s:
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
            try:
                answer = s.recv(4096)
            except ConnectionResetError:
                answer = b""
        check(not answer.startswith(b"HTTP/"), "plain HTTP was answered: %r" % answer[:100])
        endpoint.host.stop()  # its whole stderr, once it has ended
        err = endpoint.host.stderr()
        for secret in (PASSWORD, open(path("users")).read().split(":", 1)[1].strip()):
            check(secret not in err, "a secret on the log:\n" + err)


def case_users_changed():
    """the users file written anew while the host serves: its users are the ones asked for at
    once, without a restart; a file that cannot be used then is said on the log and leaves the
    users read before"""
    credentials()
    with Endpoint() as endpoint:
        status, _, _ = get(endpoint)
        check(status == 200, "the first user before the change: %d" % status)
        run("htpasswd", "-B", "-b", "-c", "carol.users", "carol", "another-s3cret")
        replace("carol.users", "users")
        status, _, _ = get(endpoint, user="carol", password="another-s3cret")
        check(status == 200, "the user the new file names: %d" % status)
        status, _, _ = get(endpoint)
        check(status == 401, "the user the new file no longer names: %d" % status)
        with open(path("bad.users"), "w") as f:
            f.write("carol\n")
        replace("bad.users", "users")
        status, _, _ = get(endpoint, user="carol", password="another-s3cret")
        check(status == 200, "the user read before, after a change that cannot be used: %d" % status)
        endpoint.host.wait_line(r"Tavix\.Metrics\.UsersFile=.*: line 1 is not user:hash: changed on disk but cannot "
                                r"be used", source="stderr", timeout=30)


def pipelined(port, source, passwords):
    """The statuses of requests with these passwords, sent at once on one connection from source."""
    with socket.create_connection(("127.0.0.1", port), timeout=IDLE_TIMEOUT, source_address=(source, 0)) as s:
        for password in passwords:
            auth = base64.b64encode(("%s:%s" % (USER, password)).encode()).decode()
            s.sendall(("GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\n\r\n" % auth).encode())
        reader = s.makefile("rb")
        statuses = []
        for _ in passwords:
            statuses.append(int(reader.readline().split()[1]))
            length = 0
            for line in iter(reader.readline, b"\r\n"):
                name, _, value = line.decode().partition(":")
                if name.lower() == "content-length":
                    length = int(value)
            reader.read(length)
        return statuses


def case_password_flood():
    """wrong passwords from 127.0.0.2 on as many connections as it may have: the scraper at
    127.0.0.1 is answered within the idle timeout throughout; an address whose last password
    was wrong gets no other hash for a second, a password known already passes all the same"""
    credentials()
    run("htpasswd", "-B", "-C", "12", "-b", "-c", "users", USER, PASSWORD)
    # Passwords only: the flood's cost is the hashes, which TLS would hide behind its own.
    with Endpoint(["--Tavix.Metrics.UsersFile={w}/users"]) as endpoint:
        port = endpoint.url.port
        # Right after a wrong one, even the right password is not hashed; a second later it is,
        # and once known it passes whatever came before it.
        # The throttle counts from the wrong password's arrival: when both answers came within
        # the second, the right password came within it too (on a slower host, either may).
        began = time.monotonic()
        statuses = pipelined(port, "127.0.0.3", ["wrong", PASSWORD])
        within = time.monotonic() - began < 1
        check(statuses == [401, 401] or (not within and statuses == [401, 200]),
              "no throttle after a wrong password: %s" % statuses)
        time.sleep(1.5)
        check(pipelined(port, "127.0.0.3", [PASSWORD]) == [200], "the right password a second later")
        check(pipelined(port, "127.0.0.3", ["wrong", PASSWORD]) == [401, 200], "a known password, throttled")
        stopping = threading.Event()
        sent = [0]
        answered = []

        def flood():
            while not stopping.is_set():
                try:
                    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=IDLE_TIMEOUT,
                                                            source_address=("127.0.0.2", 0))
                    for i in range(20):
                        auth = base64.b64encode(("%s:wrong-%d" % (USER, i)).encode()).decode()
                        connection.request("GET", "/metrics", headers={"Authorization": "Basic " + auth})
                        response = connection.getresponse()
                        response.read()
                        answered.append(response.status)
                        sent[0] += 1
                    connection.close()
                except OSError:
                    stopping.wait(0.01)
        threads = [threading.Thread(target=flood, daemon=True) for _ in range(8)]
        for t in threads:
            t.start()
        try:
            deadline = time.monotonic() + 2 * IDLE_TIMEOUT
            auth = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
            while time.monotonic() < deadline:
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=IDLE_TIMEOUT)
                try:
                    connection.request("GET", "/metrics", headers={"Authorization": "Basic " + auth})
                    response = connection.getresponse()
                    check(response.status == 200, "the scraper's password during the flood: %d" % response.status)
                    response.read()
                except OSError as e:
                    raise Failure("no scrape within %d s during a flood of wrong passwords: %s" % (IDLE_TIMEOUT, e))
                finally:
                    connection.close()
                time.sleep(0.2)
        finally:
            stopping.set()
            for t in threads:
                t.join(30)
        check(sent[0] > 100, "the flood sent only %d requests" % sent[0])
        check(set(answered) == {401}, "the wrong passwords got %s" % sorted(set(answered)))


def case_bad_files():
    """a key that is not the certificate's, an encrypted key, a client CA that holds none: the
    start fails, naming the setting"""
    credentials()
    run("openssl", "pkcs8", "-topk8", "-in", "server.key", "-out", "encrypted.key", "-passout", "pass:x")
    rows = [
        (["--Tavix.Metrics.CertFile={w}/server.pem", "--Tavix.Metrics.KeyFile={w}/client.key"],
         "Tavix.Metrics.KeyFile={w}/client.key is not the key of Tavix.Metrics.CertFile={w}/server.pem"),
        (["--Tavix.Metrics.CertFile={w}/server.pem", "--Tavix.Metrics.KeyFile={w}/encrypted.key"],
         "Tavix.Metrics.KeyFile={w}/encrypted.key: not an unencrypted PEM private key"),
        (["--Tavix.Metrics.CertFile={w}/server.pem", "--Tavix.Metrics.KeyFile={w}/server.key",
          "--Tavix.Metrics.ClientCAFile={w}/users"], "Tavix.Metrics.ClientCAFile={w}/users: not a PEM certificate"),
        (["--Tavix.Metrics.CertFile={w}/server.key", "--Tavix.Metrics.KeyFile={w}/server.key"],
         "Tavix.Metrics.CertFile={w}/server.key: not a PEM certificate"),
    ]
    for options, expected in rows:
        args = [HOST_EXE, "--Tavix.Metrics.Endpoint=127.0.0.1:0"] + [o.format(w=WORK) for o in options]
        with Host(args, cwd=WORK, name="watched_host") as host:
            status = host.finish()
            err = host.err.decode(errors="replace")
            check(status != 0 and expected.format(w=WORK) in err, "%s: status %d:\n%s" % (options, status, err))


class HAProxy:
    """HAProxy checking /readyz and /livez as a load balancer does, over HTTPS with the client's
    certificate and password, twice a second; its stats socket says what it decided."""

    def __init__(self, target):
        self.socket = path("haproxy.sock")
        auth = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        config = path("haproxy.cfg")
        text = ("global\n    stats socket %s mode 600 level admin\n"
                "defaults\n    mode http\n    timeout connect 2s\n    timeout client 5s\n"
                "    timeout server 5s\n    timeout check 2s\n" % self.socket)
        for probe in ("readyz", "livez"):
            text += ("backend %s\n    option httpchk\n"
                     "    http-check send meth GET uri /%s hdr Authorization \"Basic %s\"\n"
                     "    http-check expect status 200\n"
                     "    server tavix %s check inter 500ms fall 1 rise 1 ssl verify required ca-file %s "
                     "crt %s sni str(tavix-a)\n" % (probe, probe, auth, target, path("ca.pem"),
                                                    path("client.both.pem")))
        with open(config, "w") as f:
            f.write(text)
        check(subprocess.run(["haproxy", "-c", "-f", config], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=60).returncode == 0, "haproxy -c refused its configuration")
        self.host = Host(["haproxy", "-db", "-f", config], cwd=WORK, lifetime=240, name="haproxy")

    def status(self, backend):
        """UP, DOWN, or what else HAProxy says of the server."""
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(5)
                s.connect(self.socket)
                s.sendall(b"show stat\n")
                text = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    text += chunk
        except OSError:
            return None
        lines = text.decode().splitlines()
        header = lines[0].lstrip("# ").split(",")
        for line in lines[1:]:
            row = dict(zip(header, line.split(",")))
            if row.get("pxname") == backend and row.get("svname") == "tavix":
                return row.get("status")
        return None

    def wait(self, backend, status):
        wait_equal("HAProxy's status of " + backend, lambda: self.status(backend), status, timeout=30)

    def close(self):
        self.host.close()


def case_load_balancer():
    """HAProxy's checks of /readyz and /livez and Prometheus' tavix_ready agree: not ready while
    the server starts, ready once it is, not live while every dispatch thread is held, not ready
    from the shutdown on"""
    import Ice
    Ice.loadSlice(SLICE)
    import Watched
    credentials()
    gate = path("ready")
    env = dict(os.environ, WATCHED_READY_WHEN=gate)
    with Endpoint(env=env, more=["--Ice.ThreadPool.Server.Size=2"]) as endpoint:
        haproxy = HAProxy(endpoint.target())
        prometheus = Prometheus(endpoint.target(), [("good", "tavix-a", "client", PASSWORD)])
        try:
            haproxy.wait("readyz", "DOWN")
            haproxy.wait("livez", "UP")
            prometheus.wait_value('tavix_ready{job="good"}', 0)
            open(gate, "w").close()
            haproxy.wait("readyz", "UP")
            prometheus.wait_value('tavix_ready{job="good"}', 1)
            with Ice.initialize() as communicator:
                service = Watched.ServicePrx.uncheckedCast(communicator.stringToProxy(endpoint.proxy))
                holds = [service.holdAsync() for _ in range(2)]
                haproxy.wait("livez", "DOWN")
                check(haproxy.status("readyz") == "UP", "readyz while the threads are held: %s" %
                      haproxy.status("readyz"))
                endpoint.host.send_signal(signal.SIGUSR1)
                for h in holds:
                    h.result(30)
                haproxy.wait("livez", "UP")
                # The shutdown with a call under way: it begins at SIGTERM and ends with the call.
                held = service.sleepAsync(10000, False)
                wait_for("the call to be dispatched", lambda: re.search(
                    r'^tavix_dispatches_in_progress\{adapter="Watched",operation="\(unresolved\)"\} 1$',
                    get(endpoint)[2], re.M))
                endpoint.host.send_signal(signal.SIGTERM)
                haproxy.wait("readyz", "DOWN")
                prometheus.wait_value('tavix_ready{job="good"}', 0)
                check(haproxy.status("livez") == "UP", "livez while the shutdown drains: %s" %
                      haproxy.status("livez"))
                held.result(30)
            status = endpoint.host.finish()
            check(status == 0, "the host ended with %d:\n%s" % (status, endpoint.host.stderr()))
        finally:
            haproxy.close()
            prometheus.close()


CASES = [(name, " ".join(body.__doc__.split()), body) for name, body in [
    ("prometheus", case_prometheus),
    ("clients", case_clients),
    ("password_flood", case_password_flood),
    ("users_changed", case_users_changed),
    ("bad_files", case_bad_files),
    ("load_balancer", case_load_balancer),
]]


def main(argv):
    global HOST_EXE, SLICE, WORK
    if argv[1:] == ["--list"]:
        return cases(["--list"], CASES)
    HOST_EXE, SLICE, WORK = argv[1:4]
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    return cases(argv[4:], CASES)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
