"""What systemd itself makes of a host that --Tavix.Service.Install installed: Debian 12's
systemd booted in a container, the host installed into it as an operator would, and what
systemctl and journalctl show checked. One container per case: systemd-nspawn boots the root
that systemd-root.sh keeps in a cache, read-only under a throw-away overlay, with a network
namespace of its own that has only loopback; it is powered off and gone at the case's end.

Usage: systemd_test.py <probe host> <build dir> <work dir> --list | <case>

A case ends with 77 and one line saying why where no container can boot here: not root, inside
a chroot (the container's systemd needs the machine's own root and cgroups), no cgroup file
system, or systemd-nspawn ending before the container's systemd ran.
"""

import json
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import MESSAGES, TIMEOUT, Failure, cases, check, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
NAME = "tavix-probe"
# Where the host's copies live in the container, under a directory with a '$' in its name.
OPT = "/opt/tavix"
PROGRAM = OPT + "/d$x/probe_host"
PATH = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# The milestones as the journal must show them: UTF-8, each with its TAVIX_MILESTONE.
MILESTONE_NAMES = {"KernelStarted": "kernel-started", "BusinessStarting": "business-starting",
                   "BusinessFinished": "business-finished", "KernelExiting": "kernel-exiting",
                   "ResourcesReleased": "resources-released"}


class Skip(Exception):
    pass


def why_no_container():
    """Why no container can boot here, or None."""
    if os.geteuid() != 0:
        return "systemd-nspawn needs root"
    # A chroot's root is no mount of its own: no line of mountinfo mounts "/", or one mounts
    # a directory inside another file system there.
    try:
        with open("/proc/self/mountinfo") as f:
            roots = [line.split()[3] for line in f if line.split()[4] == "/"]
    except OSError as ex:
        return "/proc/self/mountinfo cannot be read (%s)" % ex.strerror
    if not roots or roots[-1] != "/":
        return "this runs inside a chroot: a container's systemd needs the machine's own root"
    if not shutil.which("systemd-nspawn"):
        return "systemd-nspawn is not installed (scripts/ensure-packages installs systemd-container)"
    if not os.path.isdir("/sys/fs/cgroup") or not os.listdir("/sys/fs/cgroup"):
        return "no cgroup file system at /sys/fs/cgroup"
    return None


def cached_root():
    result = subprocess.run([os.path.join(HERE, "systemd-root.sh")], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=1200)
    check(result.returncode == 0, "the container's root could not be made:\n%s" %
          result.stderr.decode("utf-8", "replace"))
    return result.stdout.decode().strip().splitlines()[-1]


class Container:
    """Debian 12's systemd booted by systemd-nspawn, until close()."""

    def __init__(self, root, work, build):
        self.work = work
        self.log_path = os.path.join(work, "nspawn.log")
        self.log = open(self.log_path, "wb")
        machine = "tavix-%d" % os.getpid()
        self.process = subprocess.Popen(
            ["systemd-nspawn", "-D", root, "-M", machine, "-b", "--register=no", "--keep-unit",
             "--private-network", "--volatile=overlay", "--bind-ro=" + build,
             "--bind=%s:%s" % (os.path.join(work, "opt"), OPT)],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.leader = None
        try:
            self.leader = wait_for("the container's systemd", self._find_leader, 60)
            # No answer, or "offline", until the manager listens; then --wait waits out the boot.
            wait_for("the container's manager", lambda: self.run(["systemctl", "is-system-running"], check_status=False)
                     .stdout.strip() in (b"initializing", b"starting", b"running", b"degraded"), 60)
            state = self.run(["systemctl", "is-system-running", "--wait"], check_status=False, timeout=90)
            check(state.stdout.strip() in (b"running", b"degraded"), "the container did not come up: %r %r (%s)" % (
                state.stdout, state.stderr, self.last_line()))
        except Failure:
            ended = self.process.poll() is not None
            self.close()
            if ended and self.leader is None:
                raise Skip("systemd-nspawn ended (status %d) before the container's systemd ran: %s" %
                           (self.process.returncode, self.last_line()))
            raise

    def _find_leader(self):
        """The container's PID 1 as this machine numbers it: the nspawn child's child."""
        if self.process.poll() is not None:
            raise Failure("systemd-nspawn ended")
        # nspawn's child is the container's PID 1, or that child's child.
        for child in children(self.process.pid):
            for pid in [child] + children(child):
                try:
                    with open("/proc/%d/status" % pid) as f:
                        ns = [line for line in f if line.startswith("NSpid:")]
                except OSError:
                    continue  # gone meanwhile: nspawn's helpers come and go
                if ns and ns[0].split()[-1] == "1":
                    return pid
        return None

    def run(self, args, check_status=True, cwd=None, timeout=TIMEOUT):
        """A command inside the container, with a clean environment: (status, stdout, stderr)."""
        command = ["nsenter", "-t", str(self.leader), "-a", "--", "env", "-i", PATH, "LANG=C.UTF-8"]
        if cwd:
            command[command.index("env") + 1:command.index("env") + 1] = ["-C", cwd]
        result = subprocess.run(command + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=timeout)
        if check_status:
            check(result.returncode == 0, "%s ended with %d:\n%s%s" % (
                shown(args), result.returncode, result.stdout.decode("utf-8", "replace"),
                result.stderr.decode("utf-8", "replace")))
        return result

    def show(self, *properties):
        out = self.run(["systemctl", "show", NAME, "-p", ",".join(properties)]).stdout.decode()
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def journal(self, *options):
        """The unit's entries, as journalctl's JSON gives their fields."""
        self.run(["journalctl", "--sync"])
        out = self.run(["journalctl", "-u", NAME, "-o", "json", "--no-pager"] + list(options)).stdout
        return [json.loads(line) for line in out.splitlines() if line.strip()]

    def last_line(self):
        with open(self.log_path, "rb") as f:
            lines = [line for line in f.read().decode("utf-8", "replace").splitlines() if line.strip()]
        return lines[-1] if lines else "(no output)"

    def describe(self):
        journal = self.run(["journalctl", "-u", NAME, "--no-pager", "-o", "short-monotonic"], check_status=False)
        return "the unit's journal:\n%s" % journal.stdout.decode("utf-8", "replace")

    def close(self):
        """Powers the container off (SIGTERM to nspawn asks its systemd to), bounded; killed past that."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                # SIGKILL to the container's PID 1 ends its whole PID namespace.
                for pid in ([self.leader] if self.leader else []) + [self.process.pid]:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                self.process.wait(30)
        self.log.close()


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def shown(args):
    return " ".join(a.decode("utf-8", "backslashreplace") if isinstance(a, bytes) else a for a in args)


def unhex(word):
    return bytes.fromhex(word[1:])


def started_with(entries):
    """The argument vectors and working directories the probe printed, one per start."""
    runs = []
    for entry in entries:
        message = entry.get("MESSAGE")
        if isinstance(message, str) and message.startswith("argv "):
            runs.append([unhex(w) for w in message.split()[1:]])
        elif isinstance(message, str) and message.startswith("cwd ") and runs:
            runs[-1] = (runs[-1], unhex(message.split()[1]))
    return runs


def texts(entries):
    return [e.get("MESSAGE") for e in entries]


class Setup:
    """The work directory of a case and the copies of the probe host it installs."""

    def __init__(self, probe, work, case):
        self.work = os.path.join(work, case)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(os.path.join(self.work, "opt"))
        self.probe = probe

    def program(self, directory):
        """A copy of the probe under OPT/<directory>: its path in the container."""
        where = os.path.join(self.work, "opt", directory)
        os.makedirs(where, exist_ok=True)
        shutil.copy2(self.probe, os.path.join(where, "probe_host"))
        return OPT + "/" + directory + "/probe_host"


def with_container(setup, body):
    container = Container(ROOT, setup.work, BUILD)
    try:
        body(container)
    except Failure as ex:
        raise Failure("%s\n%s" % (ex, container.describe()))
    finally:
        container.close()
    check(container.process.returncode is not None, "the container did not end")


def install(container, program, args, cwd="/srv"):
    """The probe installed as NAME, and systemd told."""
    result = container.run([program, "--Tavix.Service.Install=" + NAME] + args, check_status=False, cwd=cwd)
    out = (result.stdout + result.stderr).decode("utf-8", "backslashreplace")
    check(result.returncode == 0 and "installed /etc/systemd/system/%s.service" % NAME in out,
          "the install failed (%d): %s" % (result.returncode, out))
    container.run(["systemctl", "daemon-reload"])


def wait_show(container, what, predicate, timeout=60):
    return wait_for(what, lambda: (lambda s: s if predicate(s) else None)(container.show(
        "ActiveState", "SubState", "MainPID", "NRestarts", "Result", "StatusText", "ExecMainStatus",
        "WatchdogTimestampMonotonic", "LoadState")), timeout)


# The arguments an operator might give, none of them what systemd reads plainly in a unit.
ARGUMENTS = [b"--Tavix.ShutdownTimeout=20", b"--Tavix.Trace.Lifecycle=1", b"--Tavix.ShutdownTimout=3",
             b"$HOME", b"${X}$$", b"100%", b'say "hi"', b"back\\slash\\", b"",
             b"tab\there", b"new\nline", b";", "\u5185\u6838".encode()]
WORKING_DIRECTORY = "/srv/100% $HOME"


def service_case():
    """Readiness, the exact command line, the journal's priorities, fields and readable
    milestones, restart, the watchdog, stop, and the uninstall of an enabled unit."""
    setup = Setup(PROBE, WORK, "service")
    program = setup.program("d$x")

    def body(c):
        c.run(["mkdir", "-p", WORKING_DIRECTORY])
        install(c, program, ARGUMENTS + [b"--Tavix.Service.WatchdogSec=4"], cwd=WORKING_DIRECTORY)
        # Type=notify: enable --now returns once READY=1 has come.
        c.run(["systemctl", "enable", "--now", NAME], timeout=120)
        s = c.show("ActiveState", "SubState", "StatusText", "MainPID", "NRestarts", "LoadState", "WatchdogUSec")
        check(s["ActiveState"] == "active" and s["SubState"] == "running", "not running once started: %s" % s)
        check(s["StatusText"] == "serving", "the status is %r, not 'serving'" % s["StatusText"])
        check(s["WatchdogUSec"] == "4s", "the watchdog is %r" % s["WatchdogUSec"])

        # The lifecycle trace's last line of the start: the journal has the start's entries by then.
        entries = wait_for("the start's entries in the journal", lambda: (lambda e: e if any(
            "ready " in m and m.endswith(" after Start") for m in texts(e) if isinstance(m, str)) else None)(
            c.journal()), 30)
        runs = started_with(entries)
        check(len(runs) == 1, "the probe printed %d starts: %r" % (len(runs), runs))
        argv, cwd = runs[0]
        check(argv == [PROGRAM.encode()] + ARGUMENTS, "systemd ran\n%r\nwhere the install was given\n%r" % (
            argv, [PROGRAM.encode()] + ARGUMENTS))
        check(cwd == WORKING_DIRECTORY.encode(), "systemd ran it in %r, not %r" % (cwd, WORKING_DIRECTORY))
        check_journal(c, entries, "warning",
                      "unknown property Tavix.ShutdownTimout (did you mean Tavix.ShutdownTimeout?)")

        # Killed: systemd starts it again (Restart=on-failure).
        first = s["MainPID"]
        c.run(["systemctl", "kill", "--kill-whom=main", "--signal=SIGKILL", NAME])
        s = wait_show(c, "the restart after SIGKILL", lambda s: s["NRestarts"] == "1" and s["MainPID"] not in (
            "0", first) and s["SubState"] == "running" and s["StatusText"] == "serving")

        # The watchdog: its timestamp moves while the server answers; stopped, the server
        # misses it, systemd aborts it and starts it again.
        pings = wait_show(c, "a watchdog ping", lambda s: s["WatchdogTimestampMonotonic"] not in ("", "0"))
        wait_show(c, "the next watchdog ping", lambda s: s["WatchdogTimestampMonotonic"] !=
                  pings["WatchdogTimestampMonotonic"])
        second = s["MainPID"]
        c.run(["systemctl", "kill", "--kill-whom=main", "--signal=SIGSTOP", NAME])
        # systemd's SIGABRT ends the stopped process, or does once it goes on.
        restarted = lambda s: s["NRestarts"] == "2" and s["MainPID"] not in ("0", second) and s["SubState"] == "running"
        if wait_show(c, "systemd's watchdog timeout", lambda s: restarted(s) or s["SubState"] == "stop-watchdog")[
                "SubState"] == "stop-watchdog":
            c.run(["systemctl", "kill", "--kill-whom=main", "--signal=SIGCONT", NAME], check_status=False)
        wait_show(c, "the restart after the watchdog", restarted)
        said = texts(c.journal())
        check("tavix-probe.service: Failed with result 'watchdog'." in said, "systemd saw no watchdog timeout")

        # Stopped: SIGTERM, a clean end, the last milestones.
        c.run(["systemctl", "stop", NAME], timeout=120)
        s = c.show("ActiveState", "Result", "ExecMainStatus")
        check(s == {"ActiveState": "inactive", "Result": "success", "ExecMainStatus": "0"}, "after stop: %s" % s)
        last = c.journal()
        for name in ("KernelExiting", "ResourcesReleased"):
            # Only the run that was stopped got so far: the others were killed.
            check(sum(1 for e in last if e.get("TAVIX_MILESTONE") == MILESTONE_NAMES[name]) == 1,
                  "%s is not in the journal once" % name)

        # The uninstall of the enabled unit disables it.
        check(c.run(["systemctl", "is-enabled", NAME]).stdout.strip() == b"enabled", "not enabled")
        out = c.run([program, "--Tavix.Service.Uninstall=" + NAME]).stdout.decode()
        check("(disabled)" in out, "the uninstall did not say it disabled the unit: %s" % out)
        c.run(["systemctl", "daemon-reload"])
        links = c.run(["find", "/etc/systemd/system", "-name", NAME + ".service"]).stdout
        check(links == b"", "left behind: %r" % links)
        check(c.show("LoadState")["LoadState"] == "not-found", "systemd still has the unit")

    with_container(setup, body)


def check_journal(c, entries, priority_name, warning):
    """Every entry of the host readable, at its priority, with its fields, and what
    journalctl -p warning shows an operator."""
    ours = [e for e in entries if e.get("_PID") and e.get("SYSLOG_IDENTIFIER") == "probe_host"]
    check(ours, "no entry of the probe's")
    for e in ours:
        check(isinstance(e.get("MESSAGE"), str), "an entry the journal keeps as bytes: %r" % e.get("MESSAGE"))
    for name, gbk in MESSAGES.items():
        if name not in MILESTONE_NAMES or name in ("KernelExiting", "ResourcesReleased"):
            continue
        marked = [e for e in ours if e.get("TAVIX_MILESTONE") == MILESTONE_NAMES[name]]
        check(len(marked) == 1, "%d entries marked %s" % (len(marked), MILESTONE_NAMES[name]))
        check(marked[0]["MESSAGE"] == gbk.decode("gbk") and marked[0]["PRIORITY"] == "6",
              "the milestone %s reads %r at priority %s" % (name, marked[0]["MESSAGE"], marked[0]["PRIORITY"]))
    warnings = [e for e in ours if e.get("PRIORITY") == "4"]
    check([e["MESSAGE"] for e in warnings] == [warning], "the warnings: %r" % texts(warnings))
    traces = [e for e in ours if e.get("TAVIX_CATEGORY") == "Tavix"]
    check(traces and all(e["PRIORITY"] == "7" and e["MESSAGE"].startswith("Tavix: ") for e in traces),
          "the lifecycle trace: %r" % [(e.get("PRIORITY"), e.get("MESSAGE")) for e in traces])
    for e in ours:
        message = e["MESSAGE"]
        check(PROGRAM not in message and not message.startswith(("-- ", "-! ", "!! ")),
              "Ice's own date or the program's path in %r" % message)
    shown_warnings = texts(c.journal("-p", priority_name))
    check(warning in shown_warnings, "journalctl -p %s does not show the warning: %r" % (priority_name, shown_warnings))


def failure_case():
    """A business function that raises: its error at err, the start failed, restarted."""
    setup = Setup(PROBE, WORK, "failure")
    program = setup.program("d$x")

    def body(c):
        install(c, program, ["--raise", "--Tavix.BusinessWait=1"])
        start = c.run(["systemctl", "start", NAME], check_status=False, timeout=120)
        check(start.returncode != 0, "systemctl start succeeded for a start that failed")
        wait_show(c, "a restart of the failed start", lambda s: int(s["NRestarts"] or 0) >= 1)
        c.run(["systemctl", "stop", NAME], timeout=120)
        errors = [e for e in c.journal("-p", "err") if e.get("SYSLOG_IDENTIFIER") == "probe_host"]
        check(errors and all(e["PRIORITY"] == "3" for e in errors), "journalctl -p err: %r" % texts(errors))
        check(any("the probe raised on purpose" in e["MESSAGE"] for e in errors),
              "the business function's error is not at err: %r" % texts(errors))
        check(not any(e.get("PRIORITY") == "3" for e in c.journal() if e.get("TAVIX_MILESTONE")),
              "a milestone at err")

    with_container(setup, body)


def stderr_elsewhere_case():
    """A unit whose stderr is a file: the host writes there exactly what it writes on a console."""
    setup = Setup(PROBE, WORK, "stderr_elsewhere")
    program = setup.program("d$x")

    def body(c):
        install(c, program, ["--Tavix.ShutdownTimout=3"])
        c.run(["mkdir", "-p", "/etc/systemd/system/%s.service.d" % NAME])
        c.run(["sh", "-c", "printf '[Service]\\nStandardError=file:/run/probe.err\\n' > "
               "/etc/systemd/system/%s.service.d/stderr.conf" % NAME])
        c.run(["systemctl", "daemon-reload"])
        c.run(["systemctl", "start", NAME], timeout=120)
        c.run(["systemctl", "stop", NAME], timeout=120)
        err = c.run(["cat", "/run/probe.err"]).stdout
        for name in MILESTONE_NAMES:
            check(MESSAGES[name] + b"\n" in err, "the milestone %s is not in the file as GBK: %r" % (name, err))
        check(b"-! " in err and b"warning: unknown property Tavix.ShutdownTimout" in err,
              "the warning is not in Ice's form: %r" % err)
        check(not any(e.get("TAVIX_MILESTONE") for e in c.journal()), "milestones in the journal")

    with_container(setup, body)


def log_file_case():
    """Ice.LogFile keeps its meaning under the journal: the communicator's lines go to the file,
    the milestones stay in the journal."""
    setup = Setup(PROBE, WORK, "log_file")
    program = setup.program("d$x")

    def body(c):
        install(c, program, ["--Ice.LogFile=/run/probe.log", "--Tavix.ShutdownTimout=3"])
        c.run(["systemctl", "start", NAME], timeout=120)
        c.run(["systemctl", "stop", NAME], timeout=120)
        log = c.run(["cat", "/run/probe.log"]).stdout
        check(b"warning: unknown property Tavix.ShutdownTimout" in log, "the warning is not in the file: %r" % log)
        entries = c.journal()
        check(not any("unknown property" in m for m in texts(entries) if isinstance(m, str)),
              "the communicator's warning in the journal")
        marked = set(e.get("TAVIX_MILESTONE") for e in entries)
        check(set(MILESTONE_NAMES.values()) <= marked, "milestones missing from the journal: %r" % marked)

    with_container(setup, body)


def refusals_case():
    """What systemd would not run as written is refused, naming it, and nothing is written."""
    setup = Setup(PROBE, WORK, "refusals")
    program = setup.program("d$x")
    quoted = setup.program('q"x')
    gbk_dir = b"/srv/\xd6\xd0\xce\xc4"

    def body(c):
        for d in (gbk_dir, b"/srv/wb\\", b"/srv/w "):
            c.run([b"mkdir", b"-p", d])
        before = c.run(["find", "/etc/systemd/system", "/run/systemd/system"]).stdout
        rows = [
            ("a working directory in GBK", program, [], gbk_dir,
             "the working directory /srv/\\xD6\\xD0\\xCE\\xC4 is not UTF-8"),
            ("a working directory ending in '\\'", program, [], b"/srv/wb\\",
             "the working directory /srv/wb\\ ends in '\\'"),
            ("a working directory ending in a space", program, [], b"/srv/w ", "begins or ends with white space"),
            ("a description ending in '\\'", program, ["--Tavix.Service.Description=edge\\"], b"/srv",
             "Tavix.Service.Description edge\\ ends in '\\'"),
            ("a display name ending in '\\'", program, ["--Tavix.Service.DisplayName=shown\\"], b"/srv",
             "Tavix.Service.DisplayName shown\\ ends in '\\'"),
            ("a description in GBK", program, [b"--Tavix.Service.Description=\xd6\xd0"], b"/srv", "is not UTF-8"),
            ("a quote in the program's path", quoted, [], b"/srv", "the executable's path %s holds '\"'" % quoted),
            ("an argument in GBK", program, [b"\xd6\xd0\xce\xc4"], b"/srv",
             "the argument \\xD6\\xD0\\xCE\\xC4 is not UTF-8"),
            ("a line over systemd's limit", program, [b"%" * 120000] * 9, b"/srv", "ExecStart= line would be"),
        ]
        for what, prog, args, cwd, says in rows:
            result = c.run([prog, "--Tavix.Service.Install=" + NAME] + args, check_status=False, cwd=cwd)
            out = (result.stdout + result.stderr).decode("utf-8", "replace")
            check(result.returncode == 1 and says in out, "%s: status %d, %s" % (what, result.returncode, out))
        for name in ("systemd-hostnamed", "dbus"):
            result = c.run([program, "--Tavix.Service.Install=" + name], check_status=False, cwd="/srv")
            out = (result.stdout + result.stderr).decode("utf-8", "replace")
            check(result.returncode == 1 and "has a unit %s.service already" % name in out,
                  "the name %s: status %d, %s" % (name, result.returncode, out))
        after = c.run(["find", "/etc/systemd/system", "/run/systemd/system"]).stdout
        check(before == after, "written:\n%s" % "\n".join(sorted(set(after.decode().splitlines()) -
                                                               set(before.decode().splitlines()))))
        # hostnamectl still reaches systemd's own hostnamed.
        check(c.run(["systemctl", "show", "systemd-hostnamed", "-p", "FragmentPath"]).stdout.strip() ==
              b"FragmentPath=/lib/systemd/system/systemd-hostnamed.service", "systemd-hostnamed is not the vendor's")

    with_container(setup, body)


TABLE = [
    ("service", "systemd runs the installed host as it was started and shows its journal readably",
     service_case),
    ("failure", "a failed start is logged at err and restarted", failure_case),
    ("stderr_elsewhere", "a stderr that is not the journal gets what a console gets", stderr_elsewhere_case),
    ("log_file", "Ice.LogFile takes the communicator's lines, the journal keeps the milestones", log_file_case),
    ("refusals", "the install refuses what systemd would not run as written, and writes nothing", refusals_case),
]


def main(argv):
    global PROBE, BUILD, WORK, ROOT
    if len(argv) < 4:
        print("usage: systemd_test.py <probe host> <build dir> <work dir> --list | <case>")
        return 2
    PROBE, BUILD, WORK = argv[1], argv[2], argv[3]
    rest = argv[4:]
    if rest != ["--list"]:
        reason = why_no_container()
        if reason:
            print("skipped: %s" % reason)
            return SKIP
        try:
            ROOT = cached_root()
        except Failure as ex:
            print("FAIL: %s" % ex)
            return 1
    try:
        return cases(rest, TABLE)
    except Skip as ex:
        print("skipped: %s" % ex)
        return SKIP


if __name__ == "__main__":
    sys.exit(main(sys.argv))
