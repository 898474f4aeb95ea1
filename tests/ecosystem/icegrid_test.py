#!/usr/bin/python3
"""Deploys library-built servers on IceGrid and calls them through indirect proxies.

Starts Debian's icegridregistry and icegridnode in a temporary directory (127.0.0.1 only)
and deploys with icegridadmin: the example's descriptor (three example servers, each with
its app.cfg beside it, in one replica group), called through `hello@HelloGroup` until the
calls have reached every replica; a host that passes an empty configFile, called through
its adapter id; and the example server copied away from its app.cfg, which must fail to
start. Then the node and the registry are shut down, and every server's stderr must show
that its kernel ran and ended in order.

Usage: icegrid_test.py <hello_server> <grid_host> <Hello.ice> <hello.xml> <work dir>
"""

import os
import shutil
import signal
import subprocess
import sys
import time

import Ice

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import MILESTONES, Failure, check, free_port, wait_for  # noqa: E402

KERNEL_STARTED = MILESTONES["KernelStarted"]
KERNEL_EXITING = MILESTONES["KernelExiting"]
RESOURCES_RELEASED = MILESTONES["ResourcesReleased"]

REPLICAS = ["hello-1", "hello-2", "hello-3"]  # as examples/icegrid/hello.xml deploys them
SERVERS = REPLICAS + ["host-1"]
CALLS = 4 * len(REPLICAS)

# The host that passes an empty configFile, with Ice.LogFile set, reached by its adapter id.
HOST_DESCRIPTOR = """<icegrid>
  <application name="EmptyConfigFile">
    <node name="node1">
      <server id="host-1" exe="{exe}" activation="manual" activation-timeout="60" deactivation-timeout="60">
        <adapter name="Hello" endpoints="tcp -h 127.0.0.1"/>
        <property name="Ice.LogFile" value="{logfile}"/>
      </server>
    </node>
  </application>
</icegrid>
"""

BROKEN_DESCRIPTOR = """<icegrid>
  <application name="NoConfig">
    <node name="node1">
      <server id="no-config" exe="{exe}" activation="manual" activation-timeout="60">
        <adapter name="Hello" endpoints="tcp -h 127.0.0.1"/>
      </server>
    </node>
  </application>
</icegrid>
"""


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def show(path):
    return read_bytes(path).decode("gbk", "replace")


def wait_active(grid, server):
    """Waits until the node reports the server active (its adapter registered)."""
    try:
        wait_for("the node to report %s active" % server,
                 lambda: grid.admin("server state " + server, check_status=False)[1].startswith("active"))
    except Failure as ex:
        raise Failure("%s\nstderr:\n%s" % (ex, show(os.path.join(grid.output, server + ".err"))))


class Grid:
    """A registry and one node, both on 127.0.0.1, in a directory of their own."""

    def __init__(self, work):
        self.work = work
        self.instance = "TavixGrid%d" % os.getpid()
        self.output = os.path.join(work, "output")
        self.registry = None
        self.node = None
        self.locator = None
        for d in ("registry-db", "node-data", "output"):
            os.makedirs(os.path.join(work, d))
        # A node running as root starts its servers as nobody, who must be able to write
        # their output; as any other user it starts them as itself.
        os.chmod(self.output, 0o1777)

    def _spawn(self, name, exe, properties):
        config = os.path.join(self.work, name + ".cfg")
        write(config, "".join("%s=%s\n" % kv for kv in properties.items()))
        log = open(os.path.join(self.work, name + ".log"), "wb")
        return subprocess.Popen([exe, "--Ice.Config=" + config], stdout=log, stderr=subprocess.STDOUT,
                                cwd=self.work)

    def start(self, communicator):
        # The client endpoint needs a fixed port that the others can name; one from the OS
        # may be taken again before the registry binds it, so a collision means another try.
        for _ in range(5):
            port = free_port()
            self.locator = "%s/Locator:tcp -h 127.0.0.1 -p %d" % (self.instance, port)
            self.registry = self._spawn("registry", "icegridregistry", {
                "IceGrid.InstanceName": self.instance,
                "IceGrid.Registry.Client.Endpoints": "tcp -h 127.0.0.1 -p %d" % port,
                "IceGrid.Registry.Server.Endpoints": "tcp -h 127.0.0.1",
                "IceGrid.Registry.Internal.Endpoints": "tcp -h 127.0.0.1",
                "IceGrid.Registry.LMDB.Path": os.path.join(self.work, "registry-db"),
                "IceGrid.Registry.LMDB.MapSize": "16",
                "IceGrid.Registry.Discovery.Enabled": "0",
                "IceGrid.Registry.PermissionsVerifier": self.instance + "/NullPermissionsVerifier",
                "IceGrid.Registry.AdminPermissionsVerifier": self.instance + "/NullPermissionsVerifier",
                "Ice.Default.Host": "127.0.0.1",
            })
            if self._wait_registry(communicator):
                break
            self._end(self.registry)
            if b"AddressInUse" not in read_bytes(os.path.join(self.work, "registry.log")) \
                    and b"Address already in use" not in read_bytes(os.path.join(self.work, "registry.log")):
                raise Failure("the registry did not come up:\n" + show(os.path.join(self.work, "registry.log")))
        else:
            raise Failure("no free port for the registry after 5 tries")

        self.node = self._spawn("node", "icegridnode", {
            "IceGrid.InstanceName": self.instance,
            "Ice.Default.Locator": self.locator,
            "Ice.Default.Host": "127.0.0.1",
            "IceGrid.Node.Name": "node1",
            "IceGrid.Node.Endpoints": "tcp -h 127.0.0.1",
            "IceGrid.Node.Data": os.path.join(self.work, "node-data"),
            "IceGrid.Node.Output": self.output,
            "IceGrid.Node.Trace.Activator": "1",
        })
        for _ in range(300):
            if self.admin("node ping node1", check_status=False)[0] == 0:
                return
            check(self.node.poll() is None, "the node exited:\n" + show(os.path.join(self.work, "node.log")))
            time.sleep(0.1)
        raise Failure("the node did not register:\n" + show(os.path.join(self.work, "node.log")))

    def _wait_registry(self, communicator):
        locator = communicator.stringToProxy(self.locator).ice_timeout(2000)
        for _ in range(300):
            if self.registry.poll() is not None:
                return False
            try:
                locator.ice_ping()
                return True
            except Ice.LocalException:
                time.sleep(0.1)
        return False

    def admin(self, command, check_status=True):
        result = subprocess.run(
            ["icegridadmin", "--Ice.Default.Locator=" + self.locator, "-u", "test", "-p", "test", "-e", command],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, cwd=self.work)
        out = result.stdout.decode("utf-8", "replace")
        if check_status:
            check(result.returncode == 0, "icegridadmin %r failed:\n%s" % (command, out))
        return result.returncode, out

    @staticmethod
    def _end(process, timeout=60):
        if process is None or process.poll() is not None:
            return
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(10)

    def stop(self):
        """Shuts the node (which stops its servers) and the registry down; True if both obeyed."""
        clean = True
        for process, command in ((self.node, "node shutdown node1"), (self.registry, "registry shutdown Master")):
            if process is None or process.poll() is not None:
                continue
            self.admin(command, check_status=False)
            try:
                process.wait(60)
            except subprocess.TimeoutExpired:
                clean = False
                self._end(process)
        return clean


def call_replicas(communicator, grid, demo):
    """Calls hello@HelloGroup; returns the set of server ports that answered."""
    base = communicator.stringToProxy("hello@HelloGroup")
    ports = set()
    for i in range(CALLS):
        # A fresh lookup and a fresh connection for each call, so that the registry's
        # round robin decides where each call goes.
        hello = demo.HelloPrx.uncheckedCast(base.ice_locatorCacheTimeout(0).ice_connectionId("call%d" % i))
        check(hello.add(i, 1) == i + 1, "wrong sum from %s" % hello)
        ports.add(hello.ice_getConnection().getInfo().remotePort)
    return ports


def registered_ports(grid):
    ports = set()
    for server in REPLICAS:
        out = grid.admin("adapter endpoints %s.Hello" % server)[1]
        proxy = out.strip().splitlines()[-1]
        check(" -p " in proxy, "no endpoints for %s: %s" % (server, out))
        ports.add(int(proxy.split(" -p ")[1].split()[0]))
    return ports


def main(hello_server, grid_host, hello_ice, descriptor, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    hello_server = os.path.abspath(hello_server)
    grid_host = os.path.abspath(grid_host)
    check(os.path.exists(os.path.join(os.path.dirname(hello_server), "app.cfg")),
          "the example server has no app.cfg beside it")
    check(not os.path.exists(os.path.join(os.path.dirname(grid_host), "app.cfg")),
          "the host with an empty configFile must not have an app.cfg beside it")
    # The example server away from its app.cfg: Start returns false, IceGrid sees it end.
    lonely = os.path.join(work, "noconfig", "hello_server")
    os.makedirs(os.path.dirname(lonely))
    shutil.copy2(hello_server, lonely)

    Ice.loadSlice(hello_ice)
    import Demo  # generated by loadSlice

    grid = Grid(os.path.join(work, "grid"))
    props = Ice.createProperties()
    init = Ice.InitializationData()
    init.properties = props
    with Ice.initialize(init) as communicator:
        try:
            grid.start(communicator)
            communicator.setDefaultLocator(Ice.LocatorPrx.uncheckedCast(communicator.stringToProxy(grid.locator)))

            grid.admin("application add '%s' exe='%s'" % (os.path.abspath(descriptor), hello_server))
            logfile = os.path.join(grid.output, "host-1.log")
            app = os.path.join(work, "host.xml")
            write(app, HOST_DESCRIPTOR.format(exe=grid_host, logfile=logfile))
            grid.admin("application add '%s'" % app)
            # The example's servers are started by their node (activation="always"), host-1 by hand.
            status, out = grid.admin("server start host-1", check_status=False)
            check(status == 0, "server host-1 did not start: %s\nstderr:\n%s"
                  % (out, show(os.path.join(grid.output, "host-1.err"))))
            for server in REPLICAS:
                wait_active(grid, server)

            expected = registered_ports(grid)
            check(len(expected) == len(REPLICAS), "replicas share endpoints: %s" % expected)
            answered = call_replicas(communicator, grid, Demo)
            check(answered == expected, "calls reached ports %s, the replicas listen on %s" % (answered, expected))
            # The replica group's well-known object resolves too.
            check(Demo.HelloPrx.checkedCast(communicator.stringToProxy("hello")).add(20, 22) == 42,
                  "the well-known object 'hello' does not answer")
            print("ok: %d calls through hello@HelloGroup reached all %d replicas" % (CALLS, len(REPLICAS)))
            host = Demo.HelloPrx.uncheckedCast(communicator.stringToProxy("hello@host-1.Hello"))
            check(host.sayHello("grid") == "Hello, grid!", "the host with an empty configFile answers wrongly")
            print("ok: the host with an empty configFile answers through hello@host-1.Hello")

            broken = os.path.join(work, "noconfig.xml")
            write(broken, BROKEN_DESCRIPTOR.format(exe=lonely))
            grid.admin("application add '%s'" % broken)
            status, out = grid.admin("server start no-config", check_status=False)
            check(status != 0, "a server without app.cfg beside it started: " + out)
            # The file is missing before Ice has read Ice.StdErr, so the message goes to the
            # stderr the server inherited: the node's.
            err = show(os.path.join(grid.work, "node.log"))
            check(os.path.join(os.path.dirname(lonely), "app.cfg") in err,
                  "the failed server did not name its missing app.cfg:\n" + err)
            print("ok: without app.cfg beside it the server does not start:", out.strip().splitlines()[-1])
        finally:
            clean = grid.stop()

    check(clean, "the node or the registry did not shut down when asked")
    for server in SERVERS:
        err = read_bytes(os.path.join(grid.output, server + ".err"))
        for milestone in (KERNEL_STARTED, KERNEL_EXITING, RESOURCES_RELEASED):
            check(milestone in err, "%s: milestone %s missing from stderr:\n%s"
                  % (server, milestone.decode("gbk"), err.decode("gbk", "replace")))
    # Ice.LogFile takes the communicator's messages, not the process logger's milestones.
    check(KERNEL_STARTED not in read_bytes(logfile), "milestones went to Ice.LogFile")
    print("ok: node and registry shut down; every server logged its milestones on stderr")
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    try:
        sys.exit(main(*sys.argv[1:]))
    except Failure as ex:
        print("FAIL:", ex, file=sys.stderr)
        sys.exit(1)
