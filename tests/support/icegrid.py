"""IceGrid as the drivers run it, beside checks.py: registries and nodes, each program in a
directory of its own, and icegridadmin against them (Grid); a registry and one node on
127.0.0.1 (local_grid).
"""

import os
import shutil
import signal
import subprocess
import time

from checks import Failure, check, free_port, read, wait_for, write

# s: the most any wait for the grid, or one icegridadmin command, may take.
LIMIT = 60

# The replicas of examples/icegrid/hello.xml, all on node1.
HELLO_REPLICAS = ["hello-1", "hello-2", "hello-3"]


def properties(values):
    """A configuration file's text: one Key=value line each."""
    return "".join("%s=%s\n" % kv for kv in values.items())


class Grid:
    """IceGrid's programs, each in the directory named after it (its configuration files, its
    log, its databases and its servers' output under db/), and icegridadmin against the
    registry at locator.

    on(name, argv): the command line that runs argv where the program name runs (the grid
    test's hosts are network namespaces); argv itself by default. admin_on: the name of the
    place icegridadmin runs, admin_options: its own options."""

    def __init__(self, work, locator, on=None, admin_on=None, admin_options=(), limit=LIMIT):
        self.work = work
        self.locator = locator
        self.on = on or (lambda name, argv: list(argv))
        self.admin_on = admin_on
        self.admin_options = list(admin_options)
        self.limit = limit
        self.processes = {}
        self.ended = set()  # the programs the test ends on purpose

    def dir(self, name):
        return os.path.join(self.work, name)

    def log(self, name):
        return read(os.path.join(self.dir(name), "log"), "gbk")

    def output_dir(self, name):
        """Where the node name has its servers write their stdout and stderr."""
        return os.path.join(self.dir(name), "db", "output")

    def output(self, name, server, ext="err", encoding="gbk"):
        """What a server of the node name wrote to its stderr (ext "out": stdout); bytes when
        encoding is None."""
        return read(os.path.join(self.output_dir(name), "%s.%s" % (server, ext)), encoding)

    def spawn(self, name, program, configs):
        """Starts program in name's directory, with configs, (file name, text) pairs, written
        there and named by --Ice.Config in their order; its stdout and stderr go to its log."""
        d = self.dir(name)
        for sub in ("registry", "node", "output"):
            os.makedirs(os.path.join(d, "db", sub), exist_ok=True)
        # A node running as root starts its servers as nobody, who must be able to write their
        # output; as any other user it starts them as itself.
        os.chmod(self.output_dir(name), 0o1777)
        for file_name, text in configs:
            write(os.path.join(d, file_name), text)
        argv = [program, "--Ice.Config=" + ",".join(file_name for file_name, _ in configs)]
        with open(os.path.join(d, "log"), "ab") as log:
            self.processes[name] = subprocess.Popen(self.on(name, argv), cwd=d, stdin=subprocess.DEVNULL,
                                                    stdout=log, stderr=subprocess.STDOUT)
        return self.processes[name]

    def admin(self, command, locator=None, check_status=True):
        """(status, output) of icegridadmin -e command, through locator (the grid's by default);
        a Failure when it fails and check_status."""
        argv = ["icegridadmin", "--Ice.Default.Locator=" + (locator or self.locator)] + self.admin_options + [
            "-u", "test", "-p", "test", "-e", command]
        if self.admin_on:
            argv = self.on(self.admin_on, argv)
        try:
            p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=self.limit,
                               encoding="utf-8", errors="replace", cwd=self.work)
        except subprocess.TimeoutExpired:
            raise Failure("icegridadmin %r did not end within %d s" % (command, self.limit))
        if check_status:
            check(p.returncode == 0, "icegridadmin %r failed:\n%s" % (command, p.stdout))
        return p.returncode, p.stdout

    def check_running(self):
        """A Failure when a program has ended that the test did not end."""
        for name, p in self.processes.items():
            check(p.poll() is None or name in self.ended, "%s ended:\n%s" % (name, self.log(name)[-3000:]))

    def wait_for(self, what, condition):
        """The time (time.monotonic()) at which condition() first held, within the grid's limit,
        while every program the test has not ended runs."""
        def probe():
            if condition():
                return time.monotonic()
            self.check_running()
            return None
        return wait_for(what, probe, self.limit, interval=0.2)

    def registry_up(self, locator=None):
        return self.admin("registry list", locator, check_status=False)[0] == 0

    def node_up(self, node, locator=None):
        return self.admin("node ping " + node, locator, check_status=False)[0] == 0

    def adapter_port(self, adapter):
        """The port of the one endpoint the registry has for adapter."""
        out = self.admin("adapter endpoints " + adapter)[1]
        proxy = out.strip().splitlines()[-1]
        check(" -p " in proxy, "no endpoints for %s: %s" % (adapter, out))
        return int(proxy.split(" -p ")[1].split()[0])

    def end(self, name, sig=signal.SIGTERM):
        """Ends the program name with sig; its exit status. A Failure when it does not end
        within the grid's limit (it is killed then)."""
        self.ended.add(name)
        p = self.processes[name]
        if p.poll() is None:
            p.send_signal(sig)
            try:
                p.wait(self.limit)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(10)
                raise Failure("%s did not end within %d s of signal %d" % (name, self.limit, sig))
        return p.returncode

    def stop(self):
        """Ends every program that still runs with SIGTERM, the last started first (the nodes,
        which stop their servers, before the registries); True when each ended in time."""
        clean = True
        for name in reversed(list(self.processes)):
            if self.processes[name].poll() is None:
                try:
                    self.end(name)
                except Failure:
                    clean = False
        return clean


def local_grid(work, tries=5):
    """A registry and one node, node1, on 127.0.0.1 in work, started and the node registered.
    The node traces its servers' activation and ends (IceGrid.Node.Trace.Activator)."""
    instance = "TavixGrid%d" % os.getpid()
    for _ in range(tries):
        # The client endpoint needs a fixed port that the others can name; one from the OS may
        # be taken again before the registry binds it, so a collision means another try.
        port = free_port()
        grid = Grid(work, "%s/Locator:tcp -h 127.0.0.1 -p %d" % (instance, port))
        try:
            grid.spawn("registry", "icegridregistry", [("registry.cfg", properties({
                "IceGrid.InstanceName": instance,
                "IceGrid.Registry.Client.Endpoints": "tcp -h 127.0.0.1 -p %d" % port,
                "IceGrid.Registry.Server.Endpoints": "tcp -h 127.0.0.1",
                "IceGrid.Registry.Internal.Endpoints": "tcp -h 127.0.0.1",
                "IceGrid.Registry.LMDB.Path": os.path.join(grid.dir("registry"), "db", "registry"),
                "IceGrid.Registry.LMDB.MapSize": "16",
                "IceGrid.Registry.Discovery.Enabled": "0",
                "IceGrid.Registry.PermissionsVerifier": instance + "/NullPermissionsVerifier",
                "IceGrid.Registry.AdminPermissionsVerifier": instance + "/NullPermissionsVerifier",
                "Ice.Default.Host": "127.0.0.1",
            }))])
            try:
                grid.wait_for("the registry to answer", grid.registry_up)
            except Failure:
                log = grid.log("registry")
                if "AddressInUse" not in log and "Address already in use" not in log:
                    raise
                grid.stop()
                shutil.rmtree(grid.dir("registry"), ignore_errors=True)
                continue
            grid.spawn("node", "icegridnode", [("node.cfg", properties({
                "IceGrid.InstanceName": instance,
                "Ice.Default.Locator": grid.locator,
                "Ice.Default.Host": "127.0.0.1",
                "IceGrid.Node.Name": "node1",
                "IceGrid.Node.Endpoints": "tcp -h 127.0.0.1",
                "IceGrid.Node.Data": os.path.join(grid.dir("node"), "db", "node"),
                "IceGrid.Node.Output": grid.output_dir("node"),
                "IceGrid.Node.Trace.Activator": "1",
            }))])
            grid.wait_for("node1 to register", lambda: grid.node_up("node1"))
            return grid
        except BaseException:
            grid.stop()
            raise
    raise Failure("no free port for the registry after %d tries" % tries)
