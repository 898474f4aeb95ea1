#!/usr/bin/python3
"""Starts the Windows hosts under Wine, as a user would, and checks what they do.

- the hello example serves the Linux Python client and its own C++ client (under Wine);
  Ctrl+C (SIGINT to the Wine process, which reaches Ice's console handler) ends the run;
- a host whose servant calls Stop ends the run the same way;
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
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import MILESTONES, TIMEOUT, WINE, Host, cases, check, end_wineserver, main_of, windows_path  # noqa: E402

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


def run(args, cwd, env=None):
    result = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT, env=env)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def hello_ctrl_c(build, work):
    hello = os.path.join(build, "examples", "hello")
    override = os.path.join(work, "hello-override.cfg")
    with open(override, "w") as f:
        f.write("Hello.Endpoints=tcp -h 127.0.0.1 -p 0\n")
    host = under_wine(["hello_server.exe", "--Ice.Config=" + windows_path(override)], hello)
    try:
        proxy = proxy_of(host)
        status, output = run([PYTHON, os.path.join(hello, "client.py"), "--Hello.Proxy=" + proxy], hello)
        check(status == 0 and "Hello, Python client!" in output and "20 + 22 = 42" in output, output)
        status, output = run([WINE, "hello_client.exe", "--Hello.Proxy=" + proxy], hello)
        check(status == 0 and "Hello, C++ client!" in output and "2 + 40 = 42" in output, output)
        check(output.endswith("\r\n"), "the C++ client's lines end in \\r\\n: %r" % output)
        host.process.send_signal(signal.SIGINT)
        check_clean_end(host, host.finish())
    finally:
        host.close()


def stop_call(proxy, cwd):
    script = ("import sys, Ice\n"
              "Ice.loadSlice(sys.argv[1])\n"
              "import Test\n"
              "with Ice.initialize() as c:\n"
              "    print(Test.NamedPrx.checkedCast(c.stringToProxy(sys.argv[2])).name())\n")
    return run([PYTHON, "-c", script, TEST_ICE, proxy], cwd)


def cmd():
    """cmd.exe by its path in the prefix: Wine then loads it as it is. Given the bare name "cmd",
    Wine starts it through start.exe's ShellExecuteEx, which now and then fails
    ("ShellExecuteEx failed: Internal error")."""
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32", "cmd.exe")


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
    return cases(argv[4:], table(build, work, locpath))


if __name__ == "__main__":
    sys.exit(main_of(main, sys.argv))
