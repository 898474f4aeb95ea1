#!/usr/bin/python3
"""Runs a plain Tavix host (service_host.exe, no service code of its own) as a Windows service
under Wine's Service Control Manager, and checks what the SCM reports and what a client from
Linux gets. Each row of the table is a service of its own, with a fresh name:

- a business function that blocks until the test releases it: START_PENDING meanwhile, its
  checkpoint still while the run makes no progress, and a first call already answered; RUNNING
  once it has returned, which INTERROGATE answers too; a stop
  with a call in flight: STOP_PENDING, the call answered, STOPPED with exit code 0, and each
  milestone once in Ice.LogFile, a relative path that lands beside the executable; a second
  stop meanwhile is refused and changes nothing;
- a business function that raises: never RUNNING, STOPPED with the service-specific code 2;
- no app.cfg: the reports the SCM takes in during the start (its status change notifications)
  are START_PENDING with no control accepted first, never RUNNING nor STOP_PENDING, and
  STOPPED with the service-specific code 1 last; StartServiceW succeeds, or answers 1053 when
  Wine's SCM judged the start only after that STOPPED; and the same fifty times on a processor
  that threads of the host keep busy, where the stop comes soonest after START_PENDING;
- Tavix.ShutdownTimeout=1 against a call that would take 30 s: STOPPED with the service-specific
  code 4;
- Tavix.StartTimeout=2 against a business function that keeps running: never RUNNING, STOPPED
  with the service-specific code 5, and an error that names the setting;
- a business function still running after a stop (Tavix.BusinessWait=-1): STOP_PENDING until it
  has returned, after the last milestone, and only then STOPPED; a second Start in the process
  fails with an error (the SCM connects a process once);
- no Ice.LogFile: the milestones go to the Event Log under the service's name (Wine shows
  each RegisterEventSourceW and ReportEventW call on the stderr of its services.exe);
- a process logger the host installed before Start: the milestones go there, not to the Event Log;
- start parameters (`sc start name --Tavix.ReadyAdapters=Probe`) join the command line: a
  business function that keeps running is then RUNNING;
- Tavix.Service=0 in binPath: the host serves as a console program and never connects to the
  SCM, which never sees it running; once the test stops it, the start fails
  (ERROR_SERVICE_REQUEST_TIMEOUT);
- and the same host started from a console: its output is the milestones and nothing else;
  with Tavix.Service=1 in its app.cfg, a warning first (the SCM did not start it).

The wine server is kept alive for the whole run (wineserver -p), or the SCM forgets a service's
state soon after the last wine process ends, and it is ended afterwards. Wine's SCM ends a
service's process that has not connected within ServicesPipeTimeout (10 s unless set): the
prefix's value is raised to PIPE_TIMEOUT first, so a host that load slows down is not ended
while it starts.
One case a run, a CTest test each of the Windows build tree: `setup` raises the pipe timeout and
starts the kept-alive wine server first, `cleanup` ends it (CTest fixtures, which the install
driver's cases share).
The environment (WINEPREFIX, WINEPATH) comes from scripts/windows.
Usage: service_driver.py <build dir> <work dir> setup | cleanup | --list | <case>
"""

import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from checks import (MILESTONES, TIMEOUT, WINE, WINESERVER, Failure, NeverStarted, again_if_never_started,  # noqa: E402
                    cases, check, end_wineserver, host_dlls, main_of, wait_for, windows_path, wine as wine_run)

import Ice  # noqa: E402

Ice.loadSlice(os.path.join(HERE, "Probe.ice"))
import ServiceTest  # noqa: E402

STOPPED, START_PENDING, STOP_PENDING, RUNNING = 1, 2, 3, 4
ERROR_SERVICE_SPECIFIC_ERROR = 1066
ERROR_SERVICE_REQUEST_TIMEOUT = 1053
PIPE_TIMEOUT = 60  # below TIMEOUT: a start that waits for it ends within the test's own bound
ENDPOINTS = "Probe.Endpoints=tcp -h 127.0.0.1 -p 0\n"
FAILED_STARTS = 50  # a start lost one time in eight passes all of them once in 800 runs
REPORTS_BOUND = 30  # seconds a start's reports may take (a host Wine never got running sends none)


def wine(*args, timeout=TIMEOUT):
    return wine_run(args, timeout=timeout)


class Scm:
    def __init__(self, build, work, communicator):
        self.build = build
        self.work = work
        self.communicator = communicator
        self.control_exe = os.path.join(build, "tests", "windows", "service_control.exe")
        # The services' DLLs go beside their executable: services.exe gives them no WINEPATH.
        self.dlls = host_dlls()
        self.created = []

    def control(self, *args, timeout=TIMEOUT):
        return wine(self.control_exe, *args, timeout=timeout)

    def query(self, name):
        status, out = self.control("query", name)
        check(status == 0, "query %s: %s" % (name, out))
        return dict((k, int(v)) for k, v in (item.split("=") for item in out.split()))

    def start_reports(self, name):
        """Starts the service: StartServiceW's answer ("start ok" or "start error N") and the
        reports the SCM took in meanwhile, as status dicts. The first report is the service's
        first exactly; each later one that report or the latest of a few in a row."""
        status, out = self.control("reports", name, str(REPORTS_BOUND))
        lines = out.splitlines()
        answers = [line for line in lines if line.startswith("start ")]
        check(answers, "no answer to the start of %s: %s" % (name, out))
        reports = [dict((k, int(v)) for k, v in (item.split("=") for item in line.split()[1:]))
                   for line in lines if line.startswith("report ")]
        return answers[-1], reports

    def wait_state(self, name, state, timeout=TIMEOUT):
        return wait_for("%s to reach state %d" % (name, state),
                        lambda: (lambda s: s if s["state"] == state else None)(self.query(name)), timeout)

    def stop(self, name):
        """Sends STOP; the SCM must take it."""
        status, out = self.control("stop", name)
        check(status == 0, "stop: " + out)

    def wait_clean_stop(self, name):
        """Waits for STOPPED and checks it came with no exit code; returns the status."""
        end = self.wait_state(name, STOPPED)
        check(end["win32"] == 0, "exit codes %s" % end)
        return end

    def install(self, row, config, arguments=""):
        """A directory of its own with the host, its DLLs and app.cfg (none when config is None),
        installed as a service with a fresh name."""
        directory = os.path.join(self.work, row)
        os.makedirs(directory)
        for f in [os.path.join(self.build, "tests", "windows", "service_host.exe")] + self.dlls:
            shutil.copy(f, directory)
        if config is not None:
            with open(os.path.join(directory, "app.cfg"), "w") as f:
                f.write(config)
        name = "tavix-%d-%s" % (os.getpid(), row)
        exe = windows_path(os.path.join(directory, "service_host.exe"))
        status, out = wine("sc", "create", name, "binPath=", exe + arguments)
        check(status == 0, "sc create %s: %s" % (name, out))
        self.created.append(name)
        return Service(self, name, directory)

    def delete_all(self):
        for name in self.created:
            wine("sc", "delete", name)


class Service:
    def __init__(self, scm, name, directory):
        self.scm = scm
        self.name = name
        self.dir = directory
        # Every change of the status from now on, polled from the Windows side.
        self.watcher = subprocess.Popen([WINE, scm.control_exe, "watch", name, str(TIMEOUT)], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.watched = [self.watcher.stdout.readline().decode()]

    def start(self, *parameters):
        status, out = self.scm.control("start", self.name, *parameters)
        check(status == 0 and out == "ok", "start %s: %s" % (self.name, out))

    def states(self):
        """The states the watcher saw, each once per stretch; called once the service has
        stopped (the watcher prints each change as it sees it)."""
        if self.watcher.poll() is None:
            self.watcher.kill()
        out, _ = self.watcher.communicate(timeout=TIMEOUT)
        states = []
        for line in self.watched + out.decode().splitlines():
            state = int(line.split()[0].split("=")[1])
            if not states or states[-1] != state:
                states.append(state)
        return states

    def file(self, name):
        return os.path.join(self.dir, name)

    def touch(self, name):
        with open(self.file(name), "w") as f:
            f.write(name + "\n")

    def probe(self):
        wait_for("the host's proxy", lambda: os.path.exists(self.file("proxy.txt")))
        with open(self.file("proxy.txt")) as f:
            text = f.read().strip()
        return ServiceTest.ProbePrx.checkedCast(self.scm.communicator.stringToProxy(text))

    def log(self):
        with open(self.file("service.log"), "rb") as f:
            return f.read()

    def wait_log(self, text):
        return wait_for("%r in the service's log" % text,
                        lambda: os.path.exists(self.file("service.log")) and text in self.log())

    def close(self):
        if self.watcher.poll() is None:
            self.watcher.kill()
            self.watcher.wait()


def each_milestone_once(log):
    for name, text in MILESTONES.items():
        check(log.count(text) == 1, "%s logged %d times\n%r" % (name, log.count(text), log))


def ready_and_stop(scm):
    service = scm.install("ready", ENDPOINTS + "Ice.LogFile=service.log\nTest.Business=block\n"
                          "Tavix.Trace.Lifecycle=1\n")
    try:
        service.start()
        probe = service.probe()
        check(probe.name() == "probe", "a first call while starting")
        first = service.scm.query(service.name)
        check(first["state"] == START_PENDING, "while the business function runs: %s" % first)
        # Nothing of the run moves while the business function blocks: neither does the checkpoint
        # (a clock would raise it each second).
        time.sleep(2.5)
        later = scm.query(service.name)
        check(later["state"] == START_PENDING and later["checkpoint"] == first["checkpoint"],
              "the checkpoint moved without the run: %s, then %s" % (first, later))
        service.touch("release")
        scm.wait_state(service.name, RUNNING)
        check(probe.name() == "probe", "a call once running")
        status, out = scm.control("interrogate", service.name)
        check(out == "ok state=%d" % RUNNING, "interrogate: " + out)
        call = probe.holdAsync(60000)
        wait_for("the call in flight", lambda: os.path.exists(service.file("holding")))
        scm.stop(service.name)
        # Reported from the status's own thread: it comes, and stays while the call holds the shutdown.
        stopping = scm.wait_state(service.name, STOP_PENDING)
        # A service's stop is bounded when Tavix.ShutdownTimeout is not set: 30 s.
        check(stopping["state"] == STOP_PENDING and stopping["waithint"] == 30000, "with a call in flight: %s" % stopping)
        status, out = scm.control("stop", service.name)
        check(out == "error 1061" and scm.query(service.name)["state"] == STOP_PENDING, "a second stop: " + out)
        service.touch("finish")
        call.result()  # answered, not cut off
        scm.wait_clean_stop(service.name)
        states = service.states()
        check(states == [STOPPED, START_PENDING, RUNNING, STOP_PENDING, STOPPED], "states %s" % states)
        service.wait_log(MILESTONES["ResourcesReleased"])
        each_milestone_once(service.log())
        check(b"shutdown begins: service stop" in service.log(), "the trace names the origin\n%r" % service.log())
    finally:
        service.close()


def failed_start(scm, row, config, specific):
    """A start that fails in the business function: StartServiceW succeeds (the failure waits for
    the test), the service is never RUNNING, and it stops with the host's own codes."""
    service = scm.install(row, config)
    try:
        service.start()
        check(service.probe().name() == "probe", "a call before the business function raises")
        service.touch("release")
        end = scm.wait_state(service.name, STOPPED)
        check(end["win32"] == ERROR_SERVICE_SPECIFIC_ERROR and end["specific"] == specific, "exit codes %s" % end)
        states = service.states()
        check(RUNNING not in states, "states %s" % states)
    finally:
        service.close()


def start_without_config(scm, name, what):
    """One start of a host without app.cfg, whose runner fails within milliseconds, before the
    run: the SCM takes in START_PENDING with no control accepted first (ServiceMain's own report,
    made before the launch goes on), no RUNNING nor STOP_PENDING (no shutdown began), and STOPPED
    with the service-specific code 1 last. Returns whether StartServiceW succeeded: Wine's judges a
    start by the state it reads once it wakes after the first report, which may already be the
    STOPPED that followed (ERROR_SERVICE_REQUEST_TIMEOUT) - the order of wake-ups in Wine's SCM,
    not the host's reports. A start with no report at all is one whose process Wine never got
    running (NeverStarted: the start is made again)."""
    answer, reports = scm.start_reports(name)
    if not reports:
        raise NeverStarted("%s: no report reached the SCM, %s" % (what, answer))
    first, last = reports[0], reports[-1]
    check(first["state"] == START_PENDING and first["controls"] == 0,
          "%s: the first report %s of %s" % (what, first, reports))
    check(last["state"] == STOPPED and last["win32"] == ERROR_SERVICE_SPECIFIC_ERROR and last["specific"] == 1,
          "%s: the last report %s of %s" % (what, last, reports))
    states = [r["state"] for r in reports]
    check(RUNNING not in states and STOP_PENDING not in states, "%s: states %s" % (what, states))
    check(answer in ("start ok", "start error %d" % ERROR_SERVICE_REQUEST_TIMEOUT), "%s: %s" % (what, answer))
    return answer == "start ok"


def no_config(scm):
    service = scm.install("noconfig", None)
    try:
        again_if_never_started("the start", lambda: start_without_config(scm, service.name, "the start"))
        end = scm.query(service.name)
        check(end["state"] == STOPPED and end["win32"] == ERROR_SERVICE_SPECIFIC_ERROR and end["specific"] == 1,
              "the SCM's status after the start: %s" % end)
    finally:
        service.close()


def failed_start_every_time(scm):
    """The start without app.cfg again and again under one name, on one processor that threads
    of the host keep busy, where each of its threads waits for its turn and the reports of a
    start follow each other soonest. The repeats are what would show a START_PENDING lost to the
    stop (the SCM's first report then STOP_PENDING or STOPPED)."""
    service = scm.install("noconfig-busy", None, " --Test.BusyProcessor")
    try:
        answered = 0
        for attempt in range(1, FAILED_STARTS + 1):
            what = "start %d of %d" % (attempt, FAILED_STARTS)
            answered += again_if_never_started(what, lambda: start_without_config(scm, service.name, what))
        print("%d of %d starts answered ok by StartServiceW, the others %d (judged after the stop's report)" %
              (answered, FAILED_STARTS, ERROR_SERVICE_REQUEST_TIMEOUT))
    finally:
        service.close()


def deadline(scm):
    service = scm.install("deadline", ENDPOINTS + "Ice.LogFile=service.log\nTavix.ShutdownTimeout=1\n")
    try:
        service.start()
        probe = service.probe()
        scm.wait_state(service.name, RUNNING)
        call = probe.holdAsync(30000)
        wait_for("the call in flight", lambda: os.path.exists(service.file("holding")))
        scm.stop(service.name)
        # Well before the call would return by itself.
        end = scm.wait_state(service.name, STOPPED, timeout=20)
        check(end["win32"] == ERROR_SERVICE_SPECIFIC_ERROR and end["specific"] == 4, "exit codes %s" % end)
        check(not os.path.exists(service.file("finish")), "the call was never let go")
        try:
            call.result()
        except Ice.Exception:
            pass  # the process ended under it
    finally:
        service.close()


def start_timeout(scm):
    service = scm.install("starttimeout", ENDPOINTS + "Ice.LogFile=service.log\nTest.Business=block\n"
                          "Tavix.StartTimeout=2\n")
    try:
        service.start()
        end = scm.wait_state(service.name, STOPPED)
        check(end["win32"] == ERROR_SERVICE_SPECIFIC_ERROR and end["specific"] == 5, "exit codes %s" % end)
        check(RUNNING not in service.states(), "states %s" % service.states())
        check(b"the limit set by Tavix.StartTimeout" in service.log(), "no error naming the setting\n%r" % service.log())
    finally:
        service.touch("release")
        service.close()


def stopped_last(scm):
    service = scm.install("stoppedlast", ENDPOINTS + "Ice.LogFile=service.log\nTest.Business=block\n"
                          "Tavix.ReadyAdapters=Probe\nTavix.BusinessWait=-1\n")
    try:
        service.touch("retry")
        service.start()
        scm.wait_state(service.name, RUNNING)
        scm.stop(service.name)
        # The run is over and released, but Start still waits for the business function.
        service.wait_log(MILESTONES["ResourcesReleased"])
        held = scm.query(service.name)
        check(held["state"] == STOP_PENDING, "STOPPED before Start's end: %s" % held)
        service.touch("release")
        scm.wait_clean_stop(service.name)
        wait_for("the second Start's result", lambda: os.path.exists(service.file("retry.txt")))
        with open(service.file("retry.txt")) as f:
            check(f.read().strip() == "retry=0", "a second Start under the SCM did not fail")
        service.wait_log(b"Start was called again in a service whose run has ended")
    finally:
        service.close()


def host_logger(scm):
    directory = os.path.join(scm.work, "hostlogger")
    log_file = os.path.join(directory, "host.log")
    service = scm.install("hostlogger", ENDPOINTS, " --Test.HostLogger=" + windows_path(log_file))
    try:
        service.start()
        scm.wait_state(service.name, RUNNING)
        scm.stop(service.name)
        scm.wait_clean_stop(service.name)
        wait_for("the last milestone in the host's log", lambda: os.path.exists(log_file) and
                 MILESTONES["ResourcesReleased"] in open(log_file, "rb").read())
        with open(log_file, "rb") as f:
            each_milestone_once(f.read())
    finally:
        service.close()


def start_parameters(scm):
    service = scm.install("parameters", ENDPOINTS + "Ice.LogFile=service.log\nTest.Business=block\n")
    try:
        # Without the parameter the business function would hold the start for as long as it blocks.
        service.start("--Tavix.ReadyAdapters=Probe")
        scm.wait_state(service.name, RUNNING)
        scm.stop(service.name)
        service.touch("release")
        scm.wait_clean_stop(service.name)
    finally:
        service.touch("release")
        service.close()


def event_log(scm, services_log):
    start = os.path.getsize(services_log)
    service = scm.install("eventlog", ENDPOINTS)
    try:
        service.start()
        scm.wait_state(service.name, RUNNING)
        scm.stop(service.name)
        scm.wait_clean_stop(service.name)

        def reported():
            with open(services_log, "rb") as f:
                f.seek(start)
                return f.read().decode("utf-8", "replace")

        # Wine writes the texts as UTF-16 code units: \5185\6838... for the milestones.
        wide = dict((name, 'L"%s"' % "".join("\\%04x" % ord(c) for c in text.decode("gbk")))
                    for name, text in MILESTONES.items())
        wait_for("the last milestone in the Event Log", lambda: wide["ResourcesReleased"] in reported())
        text = reported()
        check('RegisterEventSourceW ((null),L"%s")' % service.name in text, "no event source named after the service")
        for name, line in wide.items():
            check(text.count("eventlog:ReportEventW " + line) == 1, "%s not reported once\n%s" % (name, text[-3000:]))
    finally:
        service.close()


def forced_console(scm):
    # The one failure that is Wine's, not the host's (see forced_console_run): again, in a
    # directory and under a name of its own.
    rows = iter(["console", "console-again", "console-third"])
    again_if_never_started("the host the SCM started", lambda: forced_console_run(scm, next(rows)))


def forced_console_run(scm, row):
    """Not a service: the working directory stays the one the SCM gave, so the host's files
    have absolute paths. A start that ends with neither the proxy nor the log written is a
    host whose process Wine never got running (seen under load): NeverStarted."""
    directory = os.path.join(scm.work, row)
    proxy_file = os.path.join(directory, "proxy.txt")
    log_file = os.path.join(directory, "service.log")
    service = scm.install(row, ENDPOINTS + "Test.ProxyFile=%s\nIce.LogFile=%s\n" %
                          (windows_path(proxy_file), windows_path(log_file)), " --Tavix.Service=0")
    try:
        # The SCM holds its database while it waits for the service to connect: the last row.
        result = []
        starting = threading.Thread(target=lambda: result.append(scm.control("start", service.name)))
        starting.start()
        try:
            wait_for("the host's proxy or the end of its start", lambda: os.path.exists(proxy_file) or result)
        except Failure as ex:
            # Whether the start reached the SCM at all.
            raise Failure("%s; the SCM's states meanwhile: %s" % (ex, service.states()))
        if not os.path.exists(proxy_file):
            status, out = result[0]
            if not os.path.exists(log_file):
                raise NeverStarted("the start ended (%d, %s) and the host logged nothing" % (status, out))
            with open(log_file, "rb") as f:
                raise Failure("the start ended (%d, %s) before the host served\n%r" % (status, out, f.read()))
        with open(proxy_file) as f:
            probe = ServiceTest.ProbePrx.checkedCast(scm.communicator.stringToProxy(f.read().strip()))
        check(probe.name() == "probe", "served as a console program")
        # Its process ends, which ends the SCM's wait for it to connect.
        check(probe.stop(), "Stop from the servant")
        starting.join(TIMEOUT)
        check(result, "the start did not end")
        status, out = result[0]
        check(status != 0 and out == "error %d" % ERROR_SERVICE_REQUEST_TIMEOUT, "start: " + out)
        check(RUNNING not in service.states(), "the SCM saw it running")
    finally:
        service.close()


def console_run(scm, row, config, warning):
    """The host started from a console; its output is the milestones and, with Tavix.Service=1
    and no SCM behind it, first a warning that says so."""
    directory = os.path.join(scm.work, row)
    os.makedirs(directory)
    shutil.copy(os.path.join(scm.build, "tests", "windows", "service_host.exe"), directory)
    with open(os.path.join(directory, "app.cfg"), "w") as f:
        f.write(config)
    host = subprocess.Popen([WINE, "service_host.exe"], cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_for("the host's proxy", lambda: os.path.exists(os.path.join(directory, "proxy.txt")))
        with open(os.path.join(directory, "proxy.txt")) as f:
            probe = ServiceTest.ProbePrx.checkedCast(scm.communicator.stringToProxy(f.read().strip()))
        check(probe.stop(), "Stop from the servant")
        out, err = host.communicate(timeout=TIMEOUT)
        check(host.returncode == 0, "exit status %d\n%r" % (host.returncode, err))
        lines = err.splitlines(keepends=True)
        if warning:
            check(lines and warning in lines[0], "no warning first: %r" % err)
            lines = lines[1:]
        expected = sorted(MILESTONES[n] + b"\r\n" for n in MILESTONES)
        check(out == b"" and sorted(lines) == expected, "output %r %r" % (out, err))
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def setup(work):
    """Before the first case: services.exe reads ServicesPipeTimeout when it starts, so it is set
    (Wine reads it as a string), then a fresh server that is kept alive. The first wine process
    starts services.exe, which hands its environment and its stderr to every service: the Event
    Log's calls show there."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    status, out = wine("reg", "add", r"HKLM\System\CurrentControlSet\Control", "/v", "ServicesPipeTimeout",
                       "/t", "REG_SZ", "/d", str(PIPE_TIMEOUT * 1000), "/f")
    if status != 0:
        print("the prefix's ServicesPipeTimeout could not be set, Wine's 10 s stand: " + out)
    end_wineserver()
    # Its streams away from the test's: CTest waits for every holder of its pipes to end.
    subprocess.run([WINESERVER, "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    control_exe = os.path.join(os.path.abspath(sys.argv[1]), "tests", "windows", "service_control.exe")
    with open(services_log_of(work), "wb") as log:
        subprocess.run([WINE, control_exe, "query", "none"], stdout=subprocess.DEVNULL, stderr=log,
                       env=dict(os.environ, WINEDEBUG="+eventlog,+advapi"), timeout=TIMEOUT)
    print("ok: the wine server kept alive, services.exe's stderr in " + services_log_of(work))


def services_log_of(work):
    return os.path.join(work, "services-stderr.log")


def table(scm, work):
    return [
        ("ready_and_stop", "a blocked business function: START_PENDING, then RUNNING; a stop with a call in flight: "
         "STOP_PENDING, the call answered, STOPPED 0, each milestone once in Ice.LogFile",
         lambda: ready_and_stop(scm)),
        ("business_raises", "a business function that raises: never RUNNING, STOPPED with service-specific code 2",
         lambda: failed_start(scm, "throw", ENDPOINTS + "Ice.LogFile=service.log\nTest.Business=throw\n", 2)),
        ("no_config", "no app.cfg: the SCM takes in START_PENDING first, then STOPPED with service-specific code 1",
         lambda: no_config(scm)),
        ("no_config_busy", "no app.cfg on a busy processor, started %d times: each time the SCM takes in "
         "START_PENDING first, then STOPPED with service-specific code 1" % FAILED_STARTS,
         lambda: failed_start_every_time(scm)),
        ("shutdown_deadline", "Tavix.ShutdownTimeout=1 against a 30 s call: STOPPED with service-specific code 4",
         lambda: deadline(scm)),
        ("start_timeout", "Tavix.StartTimeout=2 against a business function that keeps running: STOPPED with "
         "service-specific code 5", lambda: start_timeout(scm)),
        ("stopped_last", "a business function running on after a stop: STOPPED only once Start is done with it; a "
         "second Start fails", lambda: stopped_last(scm)),
        ("host_logger", "a process logger the host installed before Start: the milestones go there",
         lambda: host_logger(scm)),
        ("start_parameters", "sc start's parameters join the command line: --Tavix.ReadyAdapters=Probe makes a "
         "blocked business function RUNNING", lambda: start_parameters(scm)),
        ("event_log", "no Ice.LogFile: the milestones reach the Event Log under the service's name",
         lambda: event_log(scm, services_log_of(work))),
        ("console_run", "a console run of the same host: the milestones and nothing else",
         lambda: console_run(scm, "plain", ENDPOINTS, None)),
        ("console_run_service_1", "Tavix.Service=1 in app.cfg of a console run: a warning, then the run as a "
         "console program",
         lambda: console_run(scm, "forced", ENDPOINTS + "Tavix.Service=1\n",
                             b"Tavix.Service=1, but the Service Control Manager did not start this process")),
        ("binpath_service_0", "Tavix.Service=0 in binPath: the host serves as a console program, the SCM never "
         "sees it start",
         lambda: forced_console(scm)),
    ]


def main(argv):
    build, work = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    which = argv[3:]
    if which == ["setup"]:
        return setup(work)
    if which == ["cleanup"]:
        end_wineserver()
        return 0
    if which == ["--list"]:
        return cases(which, table(None, work))
    # A directory of the case's own, beside services.exe's log.
    case_work = os.path.join(work, which[0] if which else "none")
    shutil.rmtree(case_work, ignore_errors=True)
    os.makedirs(case_work)
    with Ice.initialize(["--Ice.Default.Host=127.0.0.1"]) as communicator:
        scm = Scm(build, case_work, communicator)
        try:
            return cases(which, table(scm, work), errors=(Ice.Exception,))
        finally:
            scm.delete_all()


if __name__ == "__main__":
    sys.exit(main_of(main, sys.argv))
