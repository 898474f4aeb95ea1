#!/usr/bin/python3
"""Installs a plain Tavix host (service_host.exe) as a Windows service with its own
--Tavix.Service.Install, under Wine's Service Control Manager, and checks what the SCM and the
registry then hold, read back through the SCM's API (service_control.exe config) and reg.exe:

- the image path quoted (the host sits in a directory with a space), the rest of the command
  line kept and the install's own --Tavix.Service.* settings left out; the display name, the
  description, the delayed automatic start; the preshutdown timeout from the stop bound;
- the Event Log source under HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application,
  its EventMessageFile naming Tavix.dll beside the host and TypesSupported 7;
- the installed service starts, serves a call and stops with exit code 0;
- a second install of the same name is refused and changes nothing; an uninstall removes the
  service and its source; a second uninstall says there is none; a service of that name whose
  image is another program is left alone; a name with a path separator is refused.

Wine's SCM takes the failure actions without keeping them and refuses the flag for non-zero
exit codes (ERROR_INVALID_LEVEL): service_install_test checks what Windows' SCM is given.

One case a run, a CTest test each of the Windows build tree, within the service driver's
fixture (its setup raises the SCM's pipe timeout and keeps the wine server alive, its cleanup
ends it). The environment (WINEPREFIX, WINEPATH) comes from scripts/windows.
Usage: install_driver.py <build dir> <work dir> --list | <case>
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from checks import TIMEOUT, WINE, cases, check, host_dlls, main_of, wait_for, windows_path, write  # noqa: E402
from checks import wine as wine_run  # noqa: E402

import Ice  # noqa: E402

Ice.loadSlice(os.path.join(HERE, "Probe.ice"))
import ServiceTest  # noqa: E402

STOPPED, RUNNING = 1, 4
SERVICE_AUTO_START = 2
ERROR_SERVICE_DOES_NOT_EXIST = 1060
EVENT_LOG = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application"


def wine(args, cwd=None):
    """(status, output) of a Windows program: the host reports its install on stdout and its
    refusals on stderr, so both."""
    return wine_run(args, stderr=True, cwd=cwd)


class Installed:
    """A directory with a space in its name holding the host, its DLLs and app.cfg; the host's
    own install and uninstall, and the SCM's view through service_control.exe."""

    def __init__(self, build, work, row):
        self.control_exe = os.path.join(build, "tests", "windows", "service_control.exe")
        self.dir = os.path.join(work, row, "Program Files", "Tavix host")
        os.makedirs(self.dir)
        for dll in host_dlls():
            shutil.copy(dll, self.dir)
        shutil.copy(os.path.join(build, "tests", "windows", "service_host.exe"), self.dir)
        write(os.path.join(self.dir, "app.cfg"), "Probe.Endpoints=tcp -h 127.0.0.1 -p 0\nIce.LogFile=service.log\n")
        # Named by an argument of the service's command line, with a space: it arrives whole.
        self.extra = write(os.path.join(self.dir, "extra settings.cfg"), "Test.ProxyFile=proxy file.txt\n")
        self.exe = os.path.join(self.dir, "service_host.exe")
        self.name = "tavix-%d-%s" % (os.getpid(), row)
        self.installed = False

    def host(self, *args):
        # Started by its full path, as an operator does; from another directory.
        return wine([windows_path(self.exe)] + list(args), cwd=os.path.dirname(self.dir))

    def install(self, *args):
        status, out = self.host("--Tavix.Service.Install=" + self.name, *args)
        self.installed = self.installed or status == 0
        return status, out

    def host_bytes(self, env, *args):
        """The host run as host() runs it, in env; its status and its two streams as bytes."""
        result = subprocess.run([WINE, windows_path(self.exe)] + list(args), cwd=os.path.dirname(self.dir),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=TIMEOUT)
        return result.returncode, result.stdout, result.stderr

    def uninstall(self):
        return self.host("--Tavix.Service.Uninstall=" + self.name)

    def control(self, *args):
        return wine([self.control_exe] + list(args))

    def config(self):
        status, out = self.control("config", self.name)
        check(status == 0, "config %s: %s" % (self.name, out))
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def state(self):
        status, out = self.control("query", self.name)
        check(status == 0, "query %s: %s" % (self.name, out))
        return dict((k, int(v)) for k, v in (item.split("=") for item in out.split()))

    def wait_state(self, state):
        return wait_for("%s to reach state %d" % (self.name, state),
                        lambda: (lambda s: s if s["state"] == state else None)(self.state()))

    def registry(self):
        status, out = wine(["reg", "query", EVENT_LOG + "\\" + self.name])
        return out if status == 0 else None

    def cleanup(self):
        # sc delete only where the host's own uninstall did not remove the service: Wine's sc
        # prints nothing for a service that is gone, which reads as a process that never started.
        if self.installed and self.uninstall()[0] != 0:
            wine(["sc", "delete", self.name])


def installed_service(build, work):
    s = Installed(build, work, "full")
    try:
        display = "Tavix install test %d" % os.getpid()
        status, out = s.install("--Tavix.Service.DisplayName=" + display,
                                "--Tavix.Service.Description=serves the install test's probe",
                                "--Tavix.Service.StartType=delayed", "--Tavix.ShutdownTimeout=20",
                                "--Ice.Config=" + windows_path(s.extra))
        check(status == 0 and ("installed the service " + s.name) in out, "install: %d %s" % (status, out))
        lines = [line for line in out.splitlines() if "does not take" not in line]
        check(len(lines) == 1, "one line (and one for each setting Wine's SCM does not take): " + out)

        config = s.config()
        exe = windows_path(s.exe)
        check(config["binpath"] == '"%s" --Tavix.ShutdownTimeout=20 "--Ice.Config=%s"' % (exe, windows_path(s.extra)),
              "the image path quoted, the rest of the command line kept: %r" % config["binpath"])
        check(config["start"] == str(SERVICE_AUTO_START), "automatic start: %s" % config)
        check(config["display"] == display, "display name: %s" % config)
        check(config["description"] == "serves the install test's probe", "description: %s" % config)
        # Wine's SCM refuses the delayed start (ERROR_INVALID_LEVEL): then the install says so.
        check(config["delayed"] == "1" or
              (config["delayed"] == "error 124" and "does not take the delayed start" in out),
              "delayed automatic start: %s\n%s" % (config, out))
        # Tavix.ShutdownTimeout=20, Tavix.BusinessWait's 5 s and the 5 s margin.
        check(config["preshutdown"] == "30000", "preshutdown timeout: %s" % config)

        source = s.registry()
        check(source is not None, "no Event Log source for " + s.name)
        check("EventMessageFile" in source and "REG_EXPAND_SZ" in source and
              windows_path(os.path.join(s.dir, "Tavix.dll")).lower() in source.lower(),
              "EventMessageFile names Tavix.dll beside the host:\n" + source)
        check("TypesSupported" in source and "0x7" in source, "TypesSupported 7:\n" + source)

        status, out = s.control("start", s.name)
        check(status == 0 and out == "ok", "start: " + out)
        proxy_file = os.path.join(s.dir, "proxy file.txt")
        wait_for("the host's proxy", lambda: os.path.exists(proxy_file))
        with open(proxy_file) as f:
            text = f.read().strip()
        with Ice.initialize(["--Ice.Default.Host=127.0.0.1"]) as communicator:
            probe = ServiceTest.ProbePrx.checkedCast(communicator.stringToProxy(text))
            check(probe.name() == "probe", "the installed service serves")
        s.wait_state(RUNNING)
        status, out = s.control("stop", s.name)
        check(status == 0, "stop: " + out)
        end = s.wait_state(STOPPED)
        check(end["win32"] == 0, "stopped with exit code 0: %s" % end)

        status, out = s.install()
        check(status == 1 and "exists already" in out, "a second install is refused: %d %s" % (status, out))
        check(s.config()["display"] == display, "and changes nothing")

        status, out = s.uninstall()
        check(status == 0 and ("removed the service " + s.name) in out, "uninstall: %d %s" % (status, out))
        status, out = s.control("query", s.name)
        check(out == "error %d" % ERROR_SERVICE_DOES_NOT_EXIST, "the service is gone: " + out)
        check(s.registry() is None, "the Event Log source is gone")
        s.installed = False
        status, out = s.uninstall()
        check(status == 1 and "no service named " + s.name in out, "a second uninstall: %d %s" % (status, out))
    finally:
        s.cleanup()


def wide_command_line(build, work):
    """Under the ANSI code page 936 (zh_CN.UTF-8), which has no form for U+00E4 or U+1F600:
    the SCM gets the arguments as the process's command line has them, the display name is read
    in that code page (GBK; its bytes for 系统 are valid UTF-8 too), and what the install prints,
    the line and the errors alike, is in it."""
    s = Installed(build, work, "wide")
    env = dict(os.environ, LC_ALL="zh_CN.UTF-8", LOCPATH=os.path.join(build, "locales"))
    display = "\u7cfb\u7edf %d" % os.getpid()  # 系统
    try:
        status, out, err = s.host_bytes(env, "--Tavix.Service.Install=" + s.name, "--Tavix.Service.DisplayName=" + display,
                                        "\u00e4\U0001f600", "\u5185\u6838")
        s.installed = status == 0
        check(status == 0 and b"installed the service " + s.name.encode() in out, "install: %d %r %r" % (status, out, err))
        config = s.config()
        check(config["binpath"] == '"%s" \u00e4\U0001f600 \u5185\u6838' % windows_path(s.exe),
              "the arguments as the command line has them: %r" % config["binpath"])
        check(config["display"] == display, "the display name read in code page 936: %r" % config["display"])
        check("\u5185\u6838".encode("gbk") in out, "the installed line in code page 936: %r" % out)
        # An error of the install, naming the display name: in the same encoding.
        status, out, err = s.host_bytes(env, "--Tavix.Service.Install=%s-again" % s.name,
                                        "--Tavix.Service.DisplayName=" + display)
        check(status == 1 and ("another service has the display name " + display).encode("gbk") in err,
              "the error in code page 936: %d %r %r" % (status, out, err))
    finally:
        s.cleanup()


def refused_installs(build, work):
    """Refused with one clear error, and nothing written: a '%' in an argument (the SCM would
    expand %SystemRoot% at each start), the name of an Event Log log (no source can have one),
    and a name whose Event Log source another program registered, in the Application log or in
    another."""
    s = Installed(build, work, "refused")
    foreign = r"C:\windows\system32\other-messages.dll"
    planted = []
    created = []
    try:
        for log in ("Application", "System"):
            key = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\%s\%s-%s" % (log, s.name, log)
            status, out = wine(["reg", "add", key, "/v", "EventMessageFile", "/t", "REG_EXPAND_SZ", "/d", foreign, "/f"])
            check(status == 0, "reg add: " + out)
            planted.append(key)
        rows = [
            (s.name, ["--Data=%SystemRoot%\\data"], "the argument --Data=%SystemRoot%\\data holds a '%'"),
            ("Security", [], "is the name of the Event Log's log Security"),
            ("System", [], "is the name of the Event Log's log System"),
            (s.name + "-Application", [], "a source named %s-Application already (log Application" % s.name),
            (s.name + "-System", [], "a source named %s-System already (log System" % s.name),
        ]
        for name, args, says in rows:
            status, out = s.host("--Tavix.Service.Install=" + name, *args)
            if status == 0:
                created.append(name)
            check(status == 1 and says in out, "%s: %d %s" % (name, status, out))
            status, out = s.control("query", name)
            check(out == "error %d" % ERROR_SERVICE_DOES_NOT_EXIST, "%s: no service written: %s" % (name, out))
        for key in planted:
            status, out = wine(["reg", "query", key, "/v", "EventMessageFile"])
            check(status == 0 and foreign.lower() in out.lower(), "another program's source left as it was: " + out)
        status, out = wine(["reg", "query", EVENT_LOG + "\\Security"])
        check(status != 0, "no source named Security: " + out)
    finally:
        for name in created:
            wine(["sc", "delete", name])
            wine(["reg", "delete", EVENT_LOG + "\\" + name, "/f"])
        for key in planted:
            wine(["reg", "delete", key, "/f"])


def foreign_source_at_uninstall(build, work):
    """A service of this host made by hand (sc create), whose name another program registered as
    its Event Log source: the uninstall removes the service and leaves the source, saying so."""
    s = Installed(build, work, "handmade")
    foreign = r"C:\windows\system32\other-messages.dll"
    key = EVENT_LOG + "\\" + s.name
    try:
        status, out = wine(["sc", "create", s.name, "binPath=", '"%s"' % windows_path(s.exe)])
        check(status == 0, "sc create: " + out)
        s.installed = True
        status, out = wine(["reg", "add", key, "/v", "EventMessageFile", "/t", "REG_EXPAND_SZ", "/d", foreign, "/f"])
        check(status == 0, "reg add: " + out)
        status, out = s.uninstall()
        check(status == 0 and ("removed the service " + s.name) in out and "is another program's" in out,
              "uninstall: %d %s" % (status, out))
        s.installed = False
        status, out = s.control("query", s.name)
        check(out == "error %d" % ERROR_SERVICE_DOES_NOT_EXIST, "the service is gone: " + out)
        source = s.registry()
        check(source is not None and foreign.lower() in source.lower(), "the other program's source stays: %s" % source)
    finally:
        wine(["reg", "delete", key, "/f"])
        s.cleanup()


def refusals(build, work):
    s = Installed(build, work, "other")
    try:
        status, out = wine(["sc", "create", s.name, "binPath=", "C:\\windows\\system32\\notepad.exe"])
        check(status == 0, "sc create: " + out)
        s.installed = True
        status, out = s.uninstall()
        check(status == 1 and "not this executable" in out, "another program's service: %d %s" % (status, out))
        check(s.config()["binpath"].endswith("notepad.exe"), "left as it is")
        status, out = s.host("--Tavix.Service.Install=a\\b")
        check(status == 1 and "holds a character other than" in out, "a name with a separator: %d %s" % (status, out))
        status, out = s.control("query", "a\\b")
        check(status == 1, "no service a\\b: " + out)
    finally:
        wine(["sc", "delete", s.name])


def table(build, work):
    return [
        ("installed_service", "--Tavix.Service.Install: the quoted image path, the command line, display name, "
         "description, delayed start, preshutdown timeout and Event Log source read back; the service starts, serves "
         "and stops; a second install refused; --Tavix.Service.Uninstall removes service and source",
         lambda: installed_service(build, work)),
        ("refusals", "--Tavix.Service.Uninstall leaves another program's service alone; a name with a separator is "
         "refused", lambda: refusals(build, work)),
        ("wide_command_line", "under code page 936: the arguments from the wide command line, the display name read "
         "in 936, the installed line and the errors in 936", lambda: wide_command_line(build, work)),
        ("refused_installs", "refused, writing nothing: a '%' in an argument, a log's name, a name another program's "
         "Event Log source has", lambda: refused_installs(build, work)),
        ("foreign_source_at_uninstall", "--Tavix.Service.Uninstall leaves another program's Event Log source of the "
         "same name", lambda: foreign_source_at_uninstall(build, work)),
    ]


def main(argv):
    build, work = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    which = argv[3:]
    if which != ["--list"]:
        # A directory of the case's own: each case is a test of its own.
        work = os.path.join(work, which[0] if which else "none")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    return cases(which, table(build, work), errors=(KeyError, Ice.Exception))


if __name__ == "__main__":
    sys.exit(main_of(main, sys.argv))
