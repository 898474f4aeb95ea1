#!/usr/bin/python3
"""Starts the Windows hosts under Wine, as a user would, and checks what they do.

- the hello example serves the Linux Python client and its own C++ client (under Wine);
  Ctrl+C (SIGINT to the Wine process, which reaches Ice's console handler) ends the run;
- a host whose servant calls Stop ends the run the same way;
- Tavix.EndWithParent under a Windows parent (tests/windows/Starter.cpp, as an IceGrid node starts
  a server): the parent killed during a call, with the setting the run ends in order, without it
  the server serves on; a parent that ended before Start, or before the library was loaded, ends
  the run at once; with no Windows parent (started by Wine from Linux) a warning says so;
- app.cfg is found beside the executable from the argv[0] that Wine hands over
  (Z:\\...\\host.exe), from one with mixed or forward separators (cmd /c keeps the
  command line as written), and under non-ASCII directories (argv[0] in the ANSI code page);
- the console pair under a pseudo-terminal, whose code page the locale gives (437 under C,
  936 under zh_CN.GBK), through every code page the conversions test sets.

One case a run, a CTest test each of the Windows build tree (tests/windows/CMakeLists.txt).
The environment (WINEPREFIX, WINEPATH, WINEDEBUG) and the locales come from scripts/windows.
Usage: windows_driver.py <build dir> <work dir> <LOCPATH> --list | <case>
"""

import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import (MILESTONES, TIMEOUT, WINE, Failure, Host, cases, check, end_wineserver, main_of,  # noqa: E402
                    read, run, wait_for, windows_path, wine, wine_program, write)

import Ice  # noqa: E402

Ice.loadSlice(os.path.join(os.path.dirname(os.path.abspath(__file__)), "Probe.ice"))
import ServiceTest  # noqa: E402

PYTHON = sys.executable  # the driver's own, which imports Ice
# What must come before what: the business thread logs its return beside the kernel's exit
# and the release, so only these.
ORDER = [("KernelStarted", "KernelExiting"), ("KernelExiting", "ResourcesReleased"),
         ("KernelStarted", "BusinessStarting"), ("BusinessStarting", "BusinessFinished")]
TEST_ICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Test.ice")


def under_wine(args, cwd, env=None):
    return Host([WINE] + args, cwd, env, name=args[0])


def proxy_of(host):
    """The proxy it serves, from its "serving <proxy>" line."""
    return host.wait_line(r"^serving (.*?)\r?$").group(1)


def check_clean_end(host, status):
    check(status == 0, "exit status %s\n%s" % (status, host.describe()))
    for name, text in MILESTONES.items():
        check(host.err.count(text) == 1, "%s logged %d times\n%s" % (name, host.err.count(text), host.describe()))
    for first, then in ORDER:
        check(host.err.index(MILESTONES[first]) < host.err.index(MILESTONES[then]),
              "%s after %s\n%s" % (first, then, host.describe()))
    # Windows text: every line of both streams ends in \r\n.
    for stream in (host.out, host.err):
        check(stream.endswith(b"\r\n") and stream.count(b"\n") == stream.count(b"\r\n"),
              "lines do not end in \\r\\n\n" + host.describe())


def hello_ctrl_c(build, work):
    hello = os.path.join(build, "examples", "hello")
    override = os.path.join(work, "hello-override.cfg")
    with open(override, "w") as f:
        f.write("Hello.Endpoints=tcp -h 127.0.0.1 -p 0\n")
    host = under_wine(["hello_server.exe", "--Ice.Config=" + windows_path(override)], hello)
    try:
        proxy = proxy_of(host)
        status, output = run([PYTHON, os.path.join(hello, "client.py"), "--Hello.Proxy=" + proxy], cwd=hello)
        check(status == 0 and "Hello, Python client!" in output and "20 + 22 = 42" in output, output)
        status, output = run([WINE, "hello_client.exe", "--Hello.Proxy=" + proxy], cwd=hello)
        check(status == 0 and "Hello, C++ client!" in output and "2 + 40 = 42" in output, output)
        check(output.endswith("\r\n"), "the C++ client's lines end in \\r\\n: %r" % output)
        host.process.send_signal(signal.SIGINT)
        check_clean_end(host, host.finish())
    finally:
        host.close()


def parent_unknown(build, work):
    """Started by Wine from Linux, the host has no Windows parent (its parent process id is 0):
    Tavix.EndWithParent warns that it cannot watch one, and the run goes on."""
    hello = os.path.join(build, "examples", "hello")
    override = os.path.join(work, "hello-override.cfg")
    with open(override, "w") as f:
        f.write("Hello.Endpoints=tcp -h 127.0.0.1 -p 0\n")
    host = under_wine(["hello_server.exe", "--Ice.Config=" + windows_path(override), "--Tavix.EndWithParent=1"], hello)
    try:
        proxy = proxy_of(host)
        status, output = run([PYTHON, os.path.join(hello, "client.py"), "--Hello.Proxy=" + proxy], cwd=hello)
        check(status == 0 and "Hello, Python client!" in output, output)
        host.process.send_signal(signal.SIGINT)
        check_clean_end(host, host.finish())
        check(b"warning: Tavix.EndWithParent is ignored: the process that started this one is not known: "
              b"its process id is 0" in host.err, host.describe())
    finally:
        host.close()


class UnderStarter:
    """The service host started by the starter (tests/windows/Starter.cpp) as a node starts a
    server, in a directory of its own, with the lifecycle trace and args; a second starter
    process holds both and says how each ends. The parent's Host reads the streams both share."""

    def __init__(self, build, work, args, suspended=False):
        self.directory = os.path.join(work, "server")
        os.makedirs(self.directory)
        shutil.copy(os.path.join(build, "tests", "windows", "service_host.exe"), self.directory)
        with open(os.path.join(self.directory, "app.cfg"), "w") as f:
            f.write("Probe.Endpoints=tcp -h 127.0.0.1 -p 0\n")
        self.starter = os.path.join(build, "tests", "windows", "starter.exe")
        self.ended = False
        self.watch = None
        command = [self.starter, "start"] + (["--suspended"] if suspended else [])
        command += [windows_path(os.path.join(self.directory, "service_host.exe")), "--Tavix.Trace.Lifecycle=1"]
        self.parent = under_wine(command + args, self.directory)
        try:
            found = self.parent.wait_line(r"^parent (\d+) child (\d+) thread (\d+)\r?$")
            self.parent_pid, self.pid, self.tid = (int(found.group(n)) for n in (1, 2, 3))
            self.watch = under_wine([self.starter, "watch", str(self.parent_pid), str(self.pid)], self.directory)
            self.watch.wait_line(r"^watching\r?$")
        except BaseException:
            self.close()
            raise

    def path(self, name):
        return os.path.join(self.directory, name)

    def exit_code(self, pid):
        """pid's exit code, once it has ended (the watch's line)."""
        code = int(self.watch.wait_line(r"^exit %d (\d+)\r?$" % pid).group(1))
        self.ended = self.ended or pid == self.pid
        return code

    def kill_parent(self):
        """SIGKILL to the parent, as to a node that dies; returns once Windows has it ended."""
        self.parent.process.kill()
        self.parent.process.wait(TIMEOUT)
        self.exit_code(self.parent_pid)

    def starter_run(self, *args):
        return wine([self.starter] + list(args))

    def finish(self):
        """The server's exit code, once it has ended by itself, with its output read: up to its
        last line (Wine closes the streams of a killed parent's child a while after its end)."""
        code = self.exit_code(self.pid)
        self.parent.wait_line(re.escape(MILESTONES["ResourcesReleased"]), source="stderr")
        self.parent.finish()
        return code

    def close(self):
        # The server first, by its id, while the watch holds it (so the id names no other).
        if not self.ended and self.watch is not None:
            try:
                status, output = self.starter_run("end", str(self.pid))
                if status != 0:
                    sys.stderr.write("the server (pid %d) was not ended: %s\n" % (self.pid, output))
            except Failure as ex:
                sys.stderr.write("the server (pid %d) was not ended: %s\n" % (self.pid, ex))
        if self.watch is not None:
            self.watch.close()
        self.parent.close()


def parent_ended(pid):
    """The warning of a run that ends with its parent."""
    return (b"warning: the process that started this one (pid %d) has ended: shutting the run down "
            b"(Tavix.EndWithParent)" % pid)


def probe_of(communicator, directory):
    proxy = wait_for("the host's proxy.txt", lambda: read(os.path.join(directory, "proxy.txt"), "utf-8").strip())
    return ServiceTest.ProbePrx.uncheckedCast(communicator.stringToProxy(proxy)).ice_invocationTimeout(TIMEOUT * 1000)


def parent_killed(build, work, ends):
    """The parent killed during a call. With Tavix.EndWithParent=1 the run shuts down while the call
    is held, the call is answered, and the run ends in order (status 0, each milestone once, the
    warning naming the parent); unset, the server serves on until it is stopped."""
    server = UnderStarter(build, work, ["--Tavix.EndWithParent=1"] if ends else [])
    try:
        with Ice.initialize() as communicator:
            probe = probe_of(communicator, server.directory)
            check(probe.name() == "probe", "the first call")
            held = probe.holdAsync(TIMEOUT * 1000)  # until the file "finish" exists
            wait_for("the held call", lambda: os.path.exists(server.path("holding")))
            server.kill_parent()
            if ends:
                server.parent.wait_line(r"shutdown begins: parent ended", source="stderr")
            write(server.path("finish"), "")
            check(held.result(TIMEOUT) is None, "the held call")
            if not ends:
                # Still serving, on a connection made after the parent's end; stopped in order.
                check(probe.ice_connectionId("after").name() == "probe", "a call after the parent's end")
                check(probe.stop(), "the stop")
            status = server.finish()
        check_clean_end(server.parent, status)
        check((parent_ended(server.parent_pid) in server.parent.err) == ends, server.parent.describe())
        reason = b"Tavix: shutdown begins: " + (b"parent ended" if ends else b"Stop")
        check(server.parent.err.count(b"shutdown begins") == 1 and reason in server.parent.err,
              server.parent.describe())
    finally:
        server.close()


def parent_gone_first(build, work, before_load):
    """The parent ends before Start (the host prepares: --Test.WaitBeforeStart), or before the
    library is loaded (its first thread suspended until then): the run that begins ends at once,
    in order."""
    args = ["--Tavix.EndWithParent=1"] + ([] if before_load else ["--Test.WaitBeforeStart"])
    server = UnderStarter(build, work, args, suspended=before_load)
    try:
        if not before_load:
            wait_for("the host's waiting", lambda: os.path.exists(server.path("waiting")))
        server.kill_parent()
        if before_load:
            status, output = server.starter_run("resume", str(server.tid))
            check(status == 0, "resume: " + output)
        else:
            write(server.path("start"), "")
        status = server.finish()
        err = server.parent.err
        check(status == 0, "exit status %s\n%s" % (status, server.parent.describe()))
        for name in ("KernelStarted", "KernelExiting", "ResourcesReleased"):
            check(err.count(MILESTONES[name]) == 1, "%s logged %d times\n%s" % (name, err.count(MILESTONES[name]),
                                                                              server.parent.describe()))
        check(parent_ended(server.parent_pid) in err and b"Tavix: shutdown begins: parent ended" in err,
              server.parent.describe())
        check(not re.search(rb"^!! ", err, re.M), "an error line\n" + server.parent.describe())
    finally:
        server.close()


def stop_call(proxy, cwd):
    script = ("import sys, Ice\n"
              "Ice.loadSlice(sys.argv[1])\n"
              "import Test\n"
              "with Ice.initialize() as c:\n"
              "    print(Test.NamedPrx.checkedCast(c.stringToProxy(sys.argv[2])).name())\n")
    return run([PYTHON, "-c", script, TEST_ICE, proxy], cwd=cwd)


def cmd():
    """cmd.exe by its path in the prefix (checks.wine_program)."""
    return wine_program("cmd")


def stop_host_in(build, directory, argv0, expected_argv0, env=None):
    """Copies the stop host into directory with an app.cfg and runs it as argv0 (a list: a
    Linux path for Wine, or cmd /c with a Windows command line, which keeps its form);
    checks the argv[0] it got, then stops it from its servant."""
    os.makedirs(directory, exist_ok=True)
    shutil.copy(os.path.join(build, "tests", "windows", "stop_host.exe"), directory)
    with open(os.path.join(directory, "app.cfg"), "w") as f:
        f.write("Stopper.Endpoints=tcp -h 127.0.0.1 -p 0\n")
    end_wineserver()
    # From another directory: only argv[0] says where app.cfg is.
    host = under_wine(argv0, "/", env)
    try:
        got = host.wait_line(rb"^argv\[0\] (.*?)\r?$").group(1)
        check(got == expected_argv0, "argv[0] is %r, not %r" % (got, expected_argv0))
        proxy = proxy_of(host)
        status, output = stop_call(proxy, "/")
        check(status == 0 and output.strip() == "stopping", output)
        check_clean_end(host, host.finish())
    finally:
        host.close()
        end_wineserver()


def console(build, work, locpath, lc_all, expected_cp):
    env = dict(os.environ, LC_ALL=lc_all, TAVIX_EXPECT_CONSOLE_CP=str(expected_cp), TERM="dumb")
    if locpath:
        env["LOCPATH"] = locpath
    exe = os.path.join(build, "tests", "windows", "conversions_test.exe")
    end_wineserver()
    log = os.path.join(work, "console-%d.log" % expected_cp)
    # script gives Wine a pseudo-terminal, hence a console; -e passes the exit status on.
    command = "%s %s --gtest_filter='*Console*' --gtest_color=no" % (WINE, exe)
    status = subprocess.run(["script", "-qec", command, log], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, timeout=TIMEOUT).returncode
    with open(log, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    check(status == 0, "status %d\n%s" % (status, text[-3000:]))
    check("[  SKIPPED ]" not in text, "a console case was skipped\n" + text[-3000:])


def table(build, work, locpath):
    mixed = windows_path(os.path.join(work, "mixed")) + "/sub\\stop_host.exe"
    forward = "Z:" + os.path.join(work, "forward", "stop_host.exe")
    kernel = os.path.join(work, "\u5185\u6838")  # 内核
    return [
        ("hello_ctrl_c", "hello serves Python and C++ clients, Ctrl+C ends it", lambda: hello_ctrl_c(build, work)),
        ("parent_unknown", "Tavix.EndWithParent=1 with no Windows parent: a warning that says so, the run goes on",
         lambda: parent_unknown(build, work)),
        ("parent_killed_set", "Tavix.EndWithParent=1: the parent killed during a call, the run ends in order",
         lambda: parent_killed(build, work, True)),
        ("parent_killed_unset", "Tavix.EndWithParent unset: the parent killed, the server serves on",
         lambda: parent_killed(build, work, False)),
        ("parent_ended_before_start", "Tavix.EndWithParent=1: the parent ended before Start, the run ends at once",
         lambda: parent_gone_first(build, work, False)),
        ("parent_ended_before_load", "Tavix.EndWithParent=1: the parent ended before the library was loaded, "
         "the run ends at once", lambda: parent_gone_first(build, work, True)),
        ("stop_plain_argv0", "Stop from a servant ends the run; Wine hands argv[0] as Z:\\...\\host.exe",
         lambda: stop_host_in(build, os.path.join(work, "plain"), [os.path.join(work, "plain", "stop_host.exe")],
                              windows_path(os.path.join(work, "plain", "stop_host.exe")).encode())),
        ("argv0_mixed_separators", "argv[0] with mixed separators",
         lambda: stop_host_in(build, os.path.join(work, "mixed", "sub"), [cmd(), "/c", mixed], mixed.encode())),
        ("argv0_forward_slashes", "argv[0] with forward slashes",
         lambda: stop_host_in(build, os.path.join(work, "forward"), [cmd(), "/c", forward], forward.encode())),
        ("argv0_non_ascii", "argv[0] under a non-ASCII directory, C.UTF-8 (ANSI code page 1252)",
         lambda: stop_host_in(build, os.path.join(work, "caf\u00e9"), [os.path.join(work, "caf\u00e9", "stop_host.exe")],
                              windows_path(os.path.join(work, "caf\u00e9", "stop_host.exe")).encode("cp1252"),
                              dict(os.environ, LC_ALL="C.UTF-8"))),
        ("console_437", "console code page 437 under C, then 936, 1252, 437, 65001",
         lambda: console(build, work, locpath, "C", 437)),
        ("argv0_chinese", "argv[0] under a Chinese directory, zh_CN.UTF-8 (ANSI code page 936: GBK bytes)",
         lambda: stop_host_in(build, kernel, [os.path.join(kernel, "stop_host.exe")],
                              windows_path(os.path.join(kernel, "stop_host.exe")).encode("gbk"),
                              dict(os.environ, LC_ALL="zh_CN.UTF-8", LOCPATH=locpath))),
        ("console_936", "console code page 936 under zh_CN.GBK, then 936, 1252, 437, 65001",
         lambda: console(build, work, locpath, "zh_CN.GBK", 936)),
    ]


def main(argv):
    build, work, locpath = (os.path.abspath(a) for a in argv[1:4])
    if argv[4:] != ["--list"]:
        # A directory of the case's own: each case is a test of its own.
        work = os.path.join(work, argv[4] if len(argv) > 4 else "none")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    return cases(argv[4:], table(build, work, locpath), errors=(Ice.Exception,))


if __name__ == "__main__":
    sys.exit(main_of(main, sys.argv))
