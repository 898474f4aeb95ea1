"""The one module the Python test drivers share:

- a failed check (Failure, check, fail) and the way a driver ends on one (main_of);
- a table of named cases, each run as a CTest test of its own (cases);
- a bounded wait for a condition (wait_for);
- a program the test starts, with a bounded lifetime, whose lines it waits for (Host);
- files written and read whole (write, read);
- a free port for a program that cannot take port 0 itself (free_port);
- the kernel's milestones as GBK bytes (MILESTONES), read from the tests' one copy,
  tests/support/Milestones.h, which is written out apart from the library's;
- the one rule for a Wine process that never started (NeverStarted, again_if_never_started,
  wine): it runs again, a bounded number of times, and each time says so on stderr with
  RAN_AGAIN, which the Windows summary (tests/windows/ctest_summary.py) lists.

Run as a program: `checks.py wine <program> [args...]` runs a Windows program under Wine with the
retry rule (the Windows tree's emulator for its GoogleTest executables).
"""

import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

# Every wait in a driver ends within this, unless it names its own bound.
TIMEOUT = 90



def _messages():
    """The kernel's fixed messages, by name, from tests/support/Milestones.h: the tests' one copy."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Milestones.h")
    with open(path) as f:
        found = re.findall(r'^inline constexpr char (\w+)\[\] = "((?:\\x[0-9A-Fa-f]{2})+)";$', f.read(), re.M)
    return dict((name, bytes(int(h, 16) for h in text.split("\\x")[1:])) for name, text in found)


MESSAGES = _messages()
# The five milestones, in the order of a clean run.
MILESTONES = dict((name, MESSAGES[name]) for name in
                  ("KernelStarted", "BusinessStarting", "BusinessFinished", "KernelExiting", "ResourcesReleased"))


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def fail(message, output=""):
    """A Failure that ends with the end of a program's output, when there is one."""
    raise Failure(message + ("\n" + output[-6000:] if output else ""))


def main_of(body, *args):
    """Runs a driver's body: a Failure prints "FAIL: <message>" and ends with status 1, as does a
    timeout of a program it ran; otherwise the body's status (0 for None)."""
    try:
        return body(*args) or 0
    except (Failure, subprocess.TimeoutExpired) as ex:
        print("FAIL: %s" % ex, flush=True)
        return 1


def cases(argv, table, errors=()):
    """A driver of named cases, one CTest test each: `--list` prints their names, one a line
    (CMake registers a test for each); `<name>` runs that case and ends with its status.
    table: (name, description, body) rows; errors: the exception types, besides Failure, that
    fail a case."""
    names = [name for name, _, _ in table]
    check(len(set(names)) == len(names), "two cases share a name: %s" % names)
    if argv == ["--list"]:
        print("\n".join(names))
        return 0
    rows = dict((name, (description, body)) for name, description, body in table)
    if len(argv) != 1 or argv[0] not in rows:
        print("usage: --list | <case>, one of: %s" % ", ".join(names))
        return 2
    description, body = rows[argv[0]]
    try:
        body()
    except (Failure, subprocess.TimeoutExpired, OSError) + tuple(errors) as ex:
        print("FAIL: %s\n%s" % (description, ex), flush=True)
        return 1
    print("ok: " + description, flush=True)
    return 0


def free_port():
    # Bound to port 0 and released: the port for a program that takes no port 0 itself.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout=TIMEOUT, interval=0.05, errors=()):
    """predicate's first true value, polled every interval seconds; a Failure once timeout
    seconds have gone by. An exception of errors (types) from predicate counts as not yet, and
    the last one is named in the Failure."""
    end = time.monotonic() + timeout
    last = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except errors as ex:
            last = ex
        if time.monotonic() >= end:
            break
        time.sleep(interval)
    raise Failure("gave up after %g s waiting for %s%s" % (timeout, what, "" if last is None else
                                                           " (last error: %s)" % last))


def write(path, text):
    """Writes text (str, as UTF-8, or bytes) to path, making its directory first; path."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.encode("utf-8") if isinstance(text, str) else text)
    return path


def read(path, encoding=None):
    """A file's bytes, or its text decoded with encoding (bad bytes replaced); empty when
    there is no such file yet."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        data = b""
    return data if encoding is None else data.decode(encoding, "replace")


class Host:
    """A program the test starts, killed once its lifetime is over whatever the test does, so
    that every wait on it ends. Both its streams are read in the background as they come (out
    and err: the bytes so far); wait_line waits for a line of either."""

    def __init__(self, args, cwd=None, env=None, lifetime=TIMEOUT, name=None):
        self.name = name or os.path.basename(args[0])
        self.process = subprocess.Popen(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.expired = False
        self._changed = threading.Condition()
        self._data = {"stdout": b"", "stderr": b""}
        self._ended = set()  # the streams read to their end
        self._readers = [threading.Thread(target=self._read, args=(source,), daemon=True) for source in self._data]
        for reader in self._readers:
            reader.start()
        self._timer = threading.Timer(lifetime, self._expire)
        self._timer.daemon = True
        self._timer.start()

    def _read(self, source):
        stream = getattr(self.process, source)
        try:
            for chunk in iter(lambda: stream.read1(65536), b""):
                with self._changed:
                    self._data[source] += chunk
                    self._changed.notify_all()
        finally:
            with self._changed:
                self._ended.add(source)
                self._changed.notify_all()

    def _expire(self):
        self.expired = True
        self.process.kill()

    @property
    def out(self):
        with self._changed:
            return self._data["stdout"]

    @property
    def err(self):
        with self._changed:
            return self._data["stderr"]

    def stderr(self, encoding="utf-8"):
        return self.err.decode(encoding, "replace")

    def wait_line(self, pattern, source="stdout", timeout=TIMEOUT):
        """The match of pattern in the first line of source (stdout or stderr) from its start that
        has one, waiting for it for at most timeout seconds. pattern is a regular expression of
        bytes, searched in the line's bytes, or of text, searched in the line decoded as UTF-8 (bad
        bytes replaced); the line is without its \\n. A Failure once the stream has ended or the
        time is up without such a line."""
        regex = re.compile(pattern)
        end = time.monotonic() + timeout
        with self._changed:
            while True:
                ended = source in self._ended
                lines = self._data[source].split(b"\n")
                # The last piece is a line only once the stream has ended.
                for line in lines if ended else lines[:-1]:
                    found = regex.search(line if isinstance(pattern, bytes) else line.decode("utf-8", "replace"))
                    if found:
                        return found
                left = end - time.monotonic()
                if ended or left <= 0:
                    break
                self._changed.wait(min(left, 1.0))
        why = ("killed at the end of its lifetime" if self.expired else "it ended" if ended else
               "waited %g s" % timeout)
        raise Failure("%s: no line matching %r on %s (%s):\n%s" % (self.name, pattern, source, why, self.describe()))

    def send_signal(self, sig):
        if self.process.poll() is None:
            self.process.send_signal(sig)

    def finish(self, timeout=None):
        """Its exit status, once it has ended by itself: within timeout seconds when given (a
        Failure after them), else by the end of its lifetime."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.close()
            raise Failure("%s did not end within %g s:\n%s" % (self.name, timeout, self.describe()))
        for reader in self._readers:
            reader.join(10)
        self._timer.cancel()
        check(not self.expired, "%s outlived its lifetime and was killed:\n%s" % (self.name, self.describe()))
        return status

    def stop(self, sig=signal.SIGTERM):
        self.send_signal(sig)
        return self.finish()

    def close(self):
        """Ends it if it still runs: for a finally block."""
        self._timer.cancel()
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for reader in self._readers:
            reader.join(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def describe(self):
        return "stdout: %r\nstderr: %r" % (self.out, self.err)


# Wine under load now and then fails to start a process at all: it ends in failure without a
# byte on its stdout, where each program of ours writes something whatever happens (GoogleTest's
# first line, the service client's answer). Such a run is not the program's result: it runs again.
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
TRIES = 3
RAN_AGAIN = "ran again, as its Wine process had not started: "


class NeverStarted(Failure):
    pass


def never_started(status, stdout):
    return status != 0 and not stdout


def again_if_never_started(what, body, tries=TRIES):
    """body(): its result, run again while it raises NeverStarted, at most tries times in all."""
    for attempt in range(1, tries + 1):
        try:
            return body()
        except NeverStarted as ex:
            if attempt == tries:
                raise NeverStarted("%s never started in %d tries: %s" % (what, tries, ex))
            sys.stderr.write("%s%s (%s)\n" % (RAN_AGAIN, what, ex))
            sys.stderr.flush()


def wine(args, timeout=TIMEOUT, stderr=False, **options):
    """(status, output text) of a Windows program run under Wine to its end, with the retry rule:
    the output is its stdout, or its stdout and stderr together when stderr is true (for a program
    that reports on stderr, such as a host's install command; the rule then reads both)."""

    def once():
        result = subprocess.run([WINE] + list(args), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT if stderr else subprocess.DEVNULL, timeout=timeout, **options)
        if never_started(result.returncode, result.stdout):
            raise NeverStarted("status %d, no output" % result.returncode)
        return result.returncode, result.stdout.decode("utf-8", "replace").strip()

    return again_if_never_started(" ".join(os.path.basename(a) for a in args), once)


# The DLLs a Windows host of ours loads beside the system's. A service's go beside its
# executable, as services.exe gives it no WINEPATH.
HOST_DLLS = ["Tavix.dll", "ice37.dll", "libgcc_s_seh-1.dll", "libstdc++-6.dll", "libwinpthread-1.dll"]


def host_dlls():
    """The paths of HOST_DLLS, each from the first directory of WINEPATH (Z:...) that has it."""
    path = [p[2:] for p in os.environ.get("WINEPATH", "").split(";") if p.startswith("Z:")]
    found = []
    for dll in HOST_DLLS:
        where = [os.path.join(d, dll) for d in path if os.path.isfile(os.path.join(d, dll))]
        check(where, "%s not found on WINEPATH" % dll)
        found.append(where[0])
    return found


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def end_wineserver():
    """Ends this prefix's wine server (WINEPREFIX is set) and waits until it is gone: a process
    started while the old server is still going down would die with it. The next Wine process
    starts one afresh, with the environment it is given."""
    for option in ("-k", "-w"):
        subprocess.run([WINESERVER, option], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=TIMEOUT)


def emulate(args):
    """Runs a Windows program under Wine with its output passed on as it comes; when it never
    started, runs it again (its stdout was empty, so nothing was passed on)."""
    out = sys.stdout.buffer

    def once():
        process = subprocess.Popen([WINE] + args, stdout=subprocess.PIPE)
        wrote = False
        for chunk in iter(lambda: process.stdout.read1(65536), b""):
            wrote = True
            out.write(chunk)
            out.flush()
        status = process.wait()
        if never_started(status, wrote):
            raise NeverStarted("status %d, nothing on stdout" % status)
        return status

    try:
        return again_if_never_started(os.path.basename(args[0]), once)
    except NeverStarted as ex:
        sys.stderr.write("%s\n" % ex)
        return 1


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "wine":
        sys.exit(emulate(sys.argv[2:]))
    sys.exit("usage: checks.py wine <program> [args...]")
