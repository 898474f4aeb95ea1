#!/usr/bin/python3
"""Runs the examples as a user would, on ports from the OS (127.0.0.1 only).

First the relay: it greets through one hello server, is pointed at a second one while it
runs (setBackend changes Backend.Proxy in memory), and still greets once the first one
is gone. Then every fault a user can meet in the examples (missing configuration, port
taken, malformed proxy, server not running) must end with a message that says what to do.

Usage: examples_test.py <build dir of the examples> <work dir>
"""

import os
import shutil
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Host, check, free_port, main_of, write  # noqa: E402


class Server(Host):
    """An example server started with --Ice.Config=<override> on top of its app.cfg."""

    def __init__(self, exe, work, name, overrides, extra_args=()):
        args = [exe] + list(extra_args)
        if overrides:
            config = os.path.join(work, name + ".cfg")
            write(config, "".join("%s=%s\n" % kv for kv in overrides.items()))
            args.append("--Ice.Config=" + config)
        Host.__init__(self, args, lifetime=240, name=name)

    def proxy(self):
        """The proxy it serves, from its "serving <proxy>" line."""
        return self.wait_line(r"^serving (.*)$").group(1)

    def stderr(self):
        return Host.stderr(self, "gbk")

    def stop(self):
        if self.process.returncode is None:
            self.send_signal(signal.SIGTERM)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
            self.finish()
        return self.process.returncode


def run(args, cwd=None):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, cwd=cwd)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("gbk", "replace")


def relay_client(examples, relay_proxy, *args):
    return run([sys.executable, os.path.join(examples, "relay", "client.py"), "--Relay.Proxy=" + relay_proxy]
               + list(args))


def test_relay(examples, work):
    hello = os.path.join(examples, "hello", "hello_server")
    relay = os.path.join(examples, "relay", "relay_server")
    any_port = {"Hello.Endpoints": "tcp -h 127.0.0.1 -p 0"}
    servers = []
    try:
        first = Server(hello, work, "hello-first", any_port)
        servers.append(first)
        first_proxy = first.proxy()
        second = Server(hello, work, "hello-second", any_port)
        servers.append(second)
        second_proxy = second.proxy()

        relay_server = Server(relay, work, "relay", {"Relay.Endpoints": "tcp -h 127.0.0.1 -p 0",
                                                     "Backend.Proxy": first_proxy})
        servers.append(relay_server)
        relay_proxy = relay_server.proxy()

        status, out, err = relay_client(examples, relay_proxy, "greet", "Ada")
        check(status == 0 and out.strip() == "Hello, Ada! (relayed)", "greet: %d %r %r" % (status, out, err))

        status, out, err = relay_client(examples, relay_proxy, "backend", second_proxy)
        check(status == 0 and out.strip() == "backend was " + first_proxy, "backend: %d %r %r" % (status, out, err))
        check(first.stop() == 0, "the first hello server did not stop cleanly:\n" + first.stderr())

        status, out, err = relay_client(examples, relay_proxy, "greet", "Grace")
        check(status == 0 and out.strip() == "Hello, Grace! (relayed)",
              "greet after the change: %d %r %r" % (status, out, err))

        # Pointed back at the server that is gone, the relay says what to do.
        relay_client(examples, relay_proxy, "backend", first_proxy)
        status, out, err = relay_client(examples, relay_proxy, "greet", "Alan")
        check(status != 0 and "did not answer" in err and "setBackend" in err,
              "greet through a stopped backend: %d %r %r" % (status, out, err))
        print("ok: the relay follows Backend.Proxy as it changes at run time")
    finally:
        for server in reversed(servers):
            server.stop()


def taken_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s


def test_faults(examples, work):
    hello_dir = os.path.join(examples, "hello")
    relay_dir = os.path.join(examples, "relay")
    holder = taken_port()
    port = holder.getsockname()[1]
    # A port that nobody listens on.
    unused_port = free_port()

    def lonely(example, exe, config):
        """The example's server copied into a directory of its own, with the given app.cfg."""
        d = os.path.join(work, "%s-%d" % (exe, len(os.listdir(work))))
        os.makedirs(d)
        shutil.copy2(os.path.join(examples, example, exe), d)
        if config is not None:
            write(os.path.join(d, "app.cfg"), config)
        return os.path.join(d, exe)

    def in_dir(files):
        d = os.path.join(work, "client-%d" % len(os.listdir(work)))
        os.makedirs(d)
        for name, text in files.items():
            write(os.path.join(d, name), text)
        return d

    python = sys.executable  # the driver's own, which imports Ice
    # (what the user did, command, working directory, words the message must contain)
    cases = [
        ("hello_server without app.cfg",
         [lonely("hello", "hello_server", None)], None, ["app.cfg", "beside the executable"]),
        ("hello_server on a port in use",
         [lonely("hello", "hello_server", "Hello.Endpoints=tcp -h 127.0.0.1 -p %d\n" % port)], None,
         ["Address already in use", "Hello.Endpoints", "free"]),
        ("relay_server without app.cfg",
         [lonely("relay", "relay_server", None)], None, ["app.cfg", "beside the executable"]),
        ("relay_server on a port in use",
         [lonely("relay", "relay_server", "Relay.Endpoints=tcp -h 127.0.0.1 -p %d\n"
                 "Backend.Proxy=hello:tcp -h 127.0.0.1 -p 1\n" % port)], None,
         ["Address already in use", "Relay.Endpoints", "free"]),
        ("relay_server with a malformed endpoint in Backend.Proxy",
         [lonely("relay", "relay_server", "Relay.Endpoints=tcp -h 127.0.0.1 -p 0\nBackend.Proxy=hello:tcp -h\n")],
         None, ["Backend.Proxy is not a proxy", "identity:tcp -h host -p port"]),
        ("relay_server with a malformed identity in Backend.Proxy",
         [lonely("relay", "relay_server", "Relay.Endpoints=tcp -h 127.0.0.1 -p 0\n"
                 "Backend.Proxy=\"hello:tcp -h 127.0.0.1 -p 10000\n")],
         None, ["Backend.Proxy is not a proxy", "identity:tcp -h host -p port"]),
        ("relay_server without Backend.Proxy",
         [lonely("relay", "relay_server", "Relay.Endpoints=tcp -h 127.0.0.1 -p 0\n")], None,
         ["Backend.Proxy is not set", "app.cfg"]),
        ("hello_client with no server running",
         [os.path.join(hello_dir, "hello_client")],
         in_dir({"client.cfg": "Hello.Proxy=hello:tcp -h 127.0.0.1 -p %d\n" % unused_port}), ["is it running"]),
        ("client.py with no server running",
         [python, os.path.join(hello_dir, "client.py")],
         in_dir({"client.cfg": "Hello.Proxy=hello:tcp -h 127.0.0.1 -p %d\n" % unused_port}), ["is it running"]),
        ("relay client.py with no relay running",
         [python, os.path.join(relay_dir, "client.py"), "--Relay.Proxy=relay:tcp -h 127.0.0.1 -p %d" % unused_port,
          "greet", "x"], None, ["is relay_server running"]),
        ("relay client.py with a malformed proxy",
         [python, os.path.join(relay_dir, "client.py"), "--Relay.Proxy=relay:tcp -h", "greet", "x"], None,
         ["--Relay.Proxy is not a proxy", "relay:tcp -h host -p port"]),
        ("hello_client with a malformed Hello.Proxy",
         [os.path.join(hello_dir, "hello_client")], in_dir({"client.cfg": "Hello.Proxy=hello:tcp -h\n"}),
         ["Hello.Proxy is not a proxy", "hello:tcp -h host -p port"]),
        ("client.py with a malformed Hello.Proxy",
         [python, os.path.join(hello_dir, "client.py")], in_dir({"client.cfg": "Hello.Proxy=\"hello\n"}),
         ["Hello.Proxy is not a proxy", "hello:tcp -h host -p port"]),
    ]
    failures = []
    try:
        for what, args, cwd, words in cases:
            status, out, err = run(args, cwd)
            missing = [w for w in words if w not in err]
            if status == 0 or missing:
                failures.append("%s: status %d, missing %s in stderr:\n%s" % (what, status, missing, err))
            else:
                print("ok: %s: %s" % (what, err.strip().splitlines()[-1]))
    finally:
        holder.close()
    check(not failures, "\n\n".join(failures))


def main(examples, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    relay_work = os.path.join(work, "relay")
    faults_work = os.path.join(work, "faults")
    os.makedirs(relay_work)
    os.makedirs(faults_work)
    test_relay(examples, relay_work)
    test_faults(examples, faults_work)
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main_of(main, *sys.argv[1:]))
