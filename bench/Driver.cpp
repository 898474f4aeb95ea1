// Modes (first argument):
//   latency TARGET     median and mean of single small twoway calls after a warm-up
//   echo TARGET        the same for a string round trip of --size bytes
//   throughput TARGET  MiB/s of --size byte uploads
//   concurrent TARGET  calls/s of --threads clients, one connection each
//   work TARGET        the same for calls that hold the server --micros (--burn 1: on the CPU)
//   lifecycle -- CMD   start-up (spawn to first answer) and shutdown (SIGTERM to exit) of CMD;
//                      --server-cpu N starts CMD on CPU N alone, whatever CPUs the client has
// Every result is one JSON line on stdout.

#include "Driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Turns a command line into one benchmark run and prints its figures. Main splits the arguments at
// "--", lets the stack's init build a connect function, parses the rest into Options and picks one
// measuring routine by mode. The measuring code knows the server only through the Caller that
// connect returns, so the loops are the same for every stack. The lifecycle mode also starts the
// server itself, reads its pipes and collects its exit status. Failures travel as exceptions to
// Main, which turns them into a message on stderr and exit code 1.
extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;

// A floating-point count keeps fractions of a microsecond: 1500 ns gives 1.5, not 1.
double
Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Parse fills this once and the routines then read it as const. The defaults stand for options
// that are not given.
struct Options
{
    std::string mode;
    std::string target;
    // In the threaded modes, iterations and warmup count per thread, not in total.
    long iterations = 20000;
    long warmup = 2000;
    int threads = 8;
    std::size_t size = 256;
    int cycles = 3;
    int micros = 1000;
    bool burn = false;
    // A negative value means no pinning. It can only come from this default, since ParseNumber
    // rejects negative input.
    int serverCpu = -1;
    std::vector<std::string> server;
};

long
ParseNumber(const std::string& name, const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Accepts the text only if strtol consumed it to the end: "12x" leaves end at 'x' and is
    // refused. The empty string needs its own test, because there end points at the terminator and
    // would look like success.
    if (!text[0] || *end || value < 0)
    {
        throw std::invalid_argument("bad value for " + name + ": " + text);
    }
    return value;
}

// Takes a copy because sorting reorders the samples. An even count averages the middle pair: 1, 2,
// 3, 10 gives (v[1] + v[2]) / 2 = 2.5, which the outlier does not move. No samples give 0.
double
Median(std::vector<double> v)
{
    if (v.empty())
    {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double
Mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
    {
        sum += x;
    }
    // The test for empty avoids 0 / 0, which would print as nan and break the JSON.
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

std::string
JsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c < 0x20 || c >= 0x7f)
        {
            // Bytes, not characters: the milestones of server A are not UTF-8.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        else
        {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void
Emit(const std::string& json)
{
    // endl flushes, so a reader on a pipe gets each result at once, and the lines of finished
    // cycles survive a later failure.
    std::cout << json << std::endl;
}

// Times each call by itself, which is what a median needs. If a call throws, the loop ends and no
// result line is printed.
template <class Call>
void
TimedLoop(const Options& o, const char* figure, Call call)
{
    for (long i = 0; i < o.warmup; ++i)
    {
        call();
    }
    std::vector<double> samples;
    // Reserving up front keeps the vector from reallocating between timed calls.
    samples.reserve(static_cast<std::size_t>(o.iterations));
    for (long i = 0; i < o.iterations; ++i)
    {
        const Clock::time_point t0 = Clock::now();
        call();
        // The second clock reading is taken before push_back runs, so storing the sample is not
        // part of it.
        samples.push_back(Micros(Clock::now() - t0));
    }
    std::ostringstream out;
    out << "{\"figure\":\"" << figure << "\",\"median_us\":" << Median(samples) << ",\"mean_us\":" << Mean(samples)
        << ",\"calls\":" << o.iterations << "}";
    Emit(out.str());
}

// Times the whole loop rather than single calls. For example, 100 uploads of 1048576 bytes in 2 s
// are 100 MiB / 2 s = 50 MiB/s.
void
Throughput(const Options& o, bench::Caller& caller)
{
    caller.SetPayload(o.size);
    for (long i = 0; i < o.warmup; ++i)
    {
        caller.Consume();
    }
    const Clock::time_point t0 = Clock::now();
    for (long i = 0; i < o.iterations; ++i)
    {
        // Consume returns the number of bytes the server says it received; a mismatch ends the
        // run, since the rate is computed from the size sent.
        if (static_cast<std::size_t>(caller.Consume()) != o.size)
        {
            throw std::runtime_error("the server received a short payload");
        }
    }
    const double seconds = Micros(Clock::now() - t0) / 1e6;
    const double mib = static_cast<double>(o.size) * static_cast<double>(o.iterations) / (1024.0 * 1024.0);
    std::ostringstream out;
    out << "{\"figure\":\"throughput\",\"mib_per_s\":" << mib / seconds << ",\"calls\":" << o.iterations
        << ",\"size\":" << o.size << "}";
    Emit(out.str());
}

// Calls per second of o.threads clients, each on its own connection made in its own thread
// before the clock starts.
void
Concurrent(const Options& o, const bench::Connect& connect, const char* figure,
           const std::function<void(bench::Caller&)>& call)
{
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    bool go = false;
    std::vector<std::thread> threads;
    // One slot per thread, sized before any thread starts. Each thread writes only its own slot
    // and the slots are read after the joins, so they need no lock.
    std::vector<std::string> errors(static_cast<std::size_t>(o.threads));
    for (int i = 0; i < o.threads; ++i)
    {
        threads.emplace_back([&, i] {
            // Tells the handler whether this thread has already been added to ready, so a failure
            // in the timed loop does not count it twice.
            bool counted = false;
            try
            {
                const std::unique_ptr<bench::Caller> caller = connect(o.target, i);
                caller->Ping(); // connected before the clock starts
                for (long n = 0; n < o.warmup; ++n)
                {
                    call(*caller);
                }
                {
                    std::unique_lock<std::mutex> lock(m);
                    ++ready;
                    counted = true;
                    cv.notify_all();
                    // The wait releases the mutex while blocked, which lets the other threads
                    // report ready and the starter take its turn.
                    cv.wait(lock, [&] { return go; });
                }
                for (long n = 0; n < o.iterations; ++n)
                {
                    call(*caller);
                }
            }
            catch (const std::exception& ex)
            {
                errors[static_cast<std::size_t>(i)] = ex.what();
                std::lock_guard<std::mutex> lock(m);
                if (!counted)
                {
                    ++ready; // never leave the starter waiting for a thread that failed in warm-up
                    cv.notify_all();
                }
            }
        });
    }
    Clock::time_point t0;
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ready >= o.threads; });
        go = true;
        // Read while the mutex is still held: a waiting thread must get the mutex back before it
        // can see go, so no timed call starts before t0.
        t0 = Clock::now();
        cv.notify_all();
    }
    for (std::thread& t : threads)
    {
        t.join();
    }
    // The clock stops after the last join, so the slowest thread sets the rate. With 8 threads of
    // 20000 calls in 4 s the figure is 160000 / 4 = 40000 calls/s.
    const double seconds = Micros(Clock::now() - t0) / 1e6;
    for (const std::string& e : errors)
    {
        // An empty string means the thread finished. One failed client voids the whole figure,
        // because its missing calls would still be counted; the lowest index is the one reported.
        if (!e.empty())
        {
            throw std::runtime_error("a concurrent client failed: " + e);
        }
    }
    std::ostringstream out;
    out << "{\"figure\":\"" << figure
        << "\",\"calls_per_s\":" << static_cast<double>(o.iterations) * o.threads / seconds
        << ",\"threads\":" << o.threads << ",\"calls\":" << o.iterations * o.threads << "}";
    Emit(out.str());
}

// ---- lifecycle -------------------------------------------------------------------------

struct Child
{
    // -1 marks what is not set. Spawn fills these in, Reap closes pidfd, and Lifecycle closes out
    // and err.
    pid_t pid = -1;
    int pidfd = -1;
    int out = -1;
    int err = -1;
};

// The calling thread on one CPU while it lives, so that a child spawned meanwhile starts
// there (it inherits the mask) with no wrapper process on its way; cpu < 0: no change.
class PinnedThread
{
public:
    explicit PinnedThread(int cpu) : pinned_(cpu >= 0)
    {
        if (!pinned_)
        {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // The old mask is saved before the new one is set. If either step fails the constructor
        // throws, the destructor does not run, and the thread keeps the mask it had.
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0 || sched_setaffinity(0, sizeof one, &one) != 0)
        {
            throw std::runtime_error("cannot run on CPU " + std::to_string(cpu) + ": " + std::strerror(errno));
        }
    }

    ~PinnedThread()
    {
        if (pinned_)
        {
            sched_setaffinity(0, sizeof saved_, &saved_);
        }
    }

    // A copy would restore the saved mask a second time, at some later moment.
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

private:
    const bool pinned_;
    cpu_set_t saved_;
};

// Starts the command with stdout and stderr on two pipes and returns their read ends, which the
// caller then owns. The command must not be empty, and its first element is used as a path:
// posix_spawn does not search PATH.
Child
Spawn(const std::vector<std::string>& command, int cpu)
{
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the child. The copies that dup2 makes as
    // descriptors 1 and 2 do not inherit the flag, so they stay open there.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The child starts with default signal handling and nothing blocked, whatever ours is.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const std::string& a : command)
    {
        // posix_spawn wants char* but does not write to the strings. The pointers borrow from
        // command, which outlives the call.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    Child child;
    int rc = 0;
    {
        // The inner block limits the pinning to the spawn itself, so the client is back on its own
        // CPUs before it measures anything.
        const PinnedThread pinned(cpu);
        rc = posix_spawn(&child.pid, argv[0], &actions, &attr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write ends, or the readers would never see end of file after the
    // child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0)
    {
        close(outPipe[0]);
        close(errPipe[0]);
        // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
        throw std::runtime_error("cannot spawn " + command[0] + ": " + std::strerror(rc));
    }
    child.out = outPipe[0];
    child.err = errPipe[0];
    // A pidfd becomes readable when the process exits, which gives Reap something to poll with a
    // time limit; waitpid has none.
    child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
    return child;
}

// Lines of a pipe, read in blocks so a line is timestamped when it arrives, not a byte later.
class LineReader
{
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // Waits at most timeoutMs in all; false at end of file or on time-out.
    bool Next(std::string& line, int timeoutMs)
    {
        // A fixed deadline, so a line that trickles in piece by piece cannot stretch the wait.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            // The buffer is searched before the clock is checked, so a line already received is
            // returned even when time is up. After reading "a\nb" this returns "a" and keeps "b"
            // for the next call.
            const std::string::size_type nl = buffer_.find('\n');
            if (nl != std::string::npos)
            {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
            {
                return false;
            }
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
            {
                // On a time-out or an interrupting signal, go round again: the time left is
                // recomputed and decides whether to stop.
                continue;
            }
            char block[4096];
            const ssize_t n = read(fd_, block, sizeof block);
            if (n <= 0)
            {
                // Text after the last newline is not handed out as a line.
                return false;
            }
            buffer_.append(block, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
};

// Waits for the child to exit, at most timeoutMs; kills it after that. Returns its status.
int
Reap(Child& child, int timeoutMs)
{
    if (child.pidfd >= 0)
    {
        pollfd p = {child.pidfd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
        {
            // A killed child ends with a signal status, which Lifecycle does not accept as a clean
            // exit.
            kill(child.pid, SIGKILL);
        }
    }
    int status = 0;
    // Collects the status and frees the process entry. Until then the pid cannot be reused, so the
    // kill above hits the right process.
    waitpid(child.pid, &status, 0);
    if (child.pidfd >= 0)
    {
        close(child.pidfd);
    }
    return status;
}

void
Lifecycle(const Options& o, const bench::Connect& connect)
{
    if (o.server.empty())
    {
        throw std::invalid_argument("lifecycle needs -- SERVER [ARGS...]");
    }
    for (int cycle = 0; cycle < o.cycles; ++cycle)
    {
        // Taken before Spawn, so creating the process counts as part of start-up.
        const Clock::time_point spawned = Clock::now();
        Child child = Spawn(o.server, o.serverCpu);

        // Timestamps every line the server logs, so the exit milestones can be placed.
        std::mutex m;
        std::vector<std::pair<Clock::time_point, std::string>> lines;
        // A thread of its own keeps the stderr pipe drained while the main thread waits elsewhere;
        // a full pipe would block the server in its own logging.
        std::thread reader([&] {
            LineReader err(child.err);
            std::string line;
            while (err.Next(line, 60000))
            {
                std::lock_guard<std::mutex> lock(m);
                lines.emplace_back(Clock::now(), line);
            }
        });

        LineReader out(child.out);
        std::string ready;
        bool ok = false;
        // The time limit applies to each line anew. Lines before the READY one are skipped.
        while (out.Next(ready, 20000))
        {
            if (ready.rfind("READY ", 0) == 0)
            {
                ok = true;
                break;
            }
        }
        double startup = 0;
        if (ok)
        {
            // "READY " is 6 characters, so "READY abc" gives the target "abc". Passing the cycle
            // as index asks for a new connection each time.
            std::unique_ptr<bench::Caller> caller = connect(ready.substr(6), cycle);
            caller->Ping();
            startup = Micros(Clock::now() - spawned);

            const Clock::time_point signalled = Clock::now();
            kill(child.pid, SIGTERM);
            const int status = Reap(child, 20000);
            // Taken before the join below, so draining the last log lines does not count as
            // shutdown.
            const double shutdown = Micros(Clock::now() - signalled);
            // The reader ends at end of file. It must be joined before lines is read without the
            // lock, and before the descriptor it reads from is closed.
            reader.join();
            close(child.out);
            close(child.err);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            {
                throw std::runtime_error("the server did not exit cleanly on SIGTERM");
            }
            std::ostringstream out;
            out << "{\"figure\":\"lifecycle\",\"startup_us\":" << startup << ",\"shutdown_us\":" << shutdown
                << ",\"milestones\":[";
            bool first = true;
            for (const auto& l : lines)
            {
                // Lines from start-up and serving are dropped; the rest are placed in microseconds
                // after the signal.
                if (l.first < signalled)
                {
                    continue;
                }
                out << (first ? "" : ",") << "[" << Micros(l.first - signalled) << "," << JsonString(l.second) << "]";
                first = false;
            }
            out << "]}";
            Emit(out.str());
            // The connection to the exited server goes with the caller, after the clock.
            continue;
        }
        // The child is not reaped yet, so its pid is still valid here even if it has already
        // exited. Its end also lets the reader reach end of file and be joined.
        kill(child.pid, SIGKILL);
        Reap(child, 20000);
        reader.join();
        close(child.out);
        close(child.err);
        throw std::runtime_error("the server printed no READY line");
    }
}

// Reads the mode, then the target unless the mode is lifecycle, then pairs of name and value. In
// "echo T --size 64" the pairs start at index 2. A repeated option keeps its last value.
Options
Parse(const std::vector<std::string>& args, const std::vector<std::string>& server)
{
    Options o;
    o.server = server;
    std::size_t i = 0;
    if (i < args.size())
    {
        o.mode = args[i++];
    }
    if (o.mode != "lifecycle" && i < args.size())
    {
        o.target = args[i++];
    }
    for (; i < args.size(); ++i)
    {
        const std::string& name = args[i];
        if (i + 1 >= args.size())
        {
            throw std::invalid_argument("missing value for " + name);
        }
        const char* value = args[++i].c_str();
        if (name == "--iterations")
            o.iterations = ParseNumber(name, value);
        else if (name == "--warmup")
            o.warmup = ParseNumber(name, value);
        else if (name == "--threads")
            o.threads = static_cast<int>(ParseNumber(name, value));
        else if (name == "--size")
            o.size = static_cast<std::size_t>(ParseNumber(name, value));
        else if (name == "--cycles")
            o.cycles = static_cast<int>(ParseNumber(name, value));
        else if (name == "--micros")
            o.micros = static_cast<int>(ParseNumber(name, value));
        else if (name == "--burn")
            o.burn = ParseNumber(name, value) != 0;
        else if (name == "--server-cpu")
            o.serverCpu = static_cast<int>(ParseNumber(name, value));
        else
            throw std::invalid_argument("unknown option " + name);
    }
    if (o.mode.empty() || (o.mode != "lifecycle" && o.target.empty()))
    {
        throw std::invalid_argument(
            "usage: MODE TARGET [--iterations N] [--warmup N] [--threads N] [--size N] "
            "[--micros N] [--burn 0|1] | lifecycle [--cycles N] [--server-cpu N] -- SERVER [ARGS...]");
    }
    return o;
}

}

int
bench::Main(int argc, char* argv[], const std::function<Connect(std::vector<char*>& args)>& init)
{
    try
    {
        std::vector<char*> own;
        std::vector<std::string> server;
        int i = 0;
        for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        {
            own.push_back(argv[i]);
        }
        // The first ++i steps over the "--". Without one, i already equals argc, so the loop does
        // not run and server stays empty.
        for (++i; i < argc; ++i)
        {
            server.push_back(argv[i]);
        }
        const Connect connect = init(own); // may strip the stack's own options from own
        // Drops the program name. It comes after init, so Parse does not meet options that init
        // has removed, which it would reject as unknown.
        std::vector<std::string> args(own.begin() + (own.empty() ? 0 : 1), own.end());
        const Options o = Parse(args, server);

        if (o.mode == "latency")
        {
            std::unique_ptr<Caller> c = connect(o.target, 0);
            TimedLoop(o, "latency", [&] { c->Ping(); });
        }
        else if (o.mode == "echo")
        {
            std::unique_ptr<Caller> c = connect(o.target, 0);
            // Built once outside the loop, so making the string is not timed. The reply is
            // compared by length only, which keeps the check cheap inside the timed call.
            const std::string text(o.size, 'x');
            TimedLoop(o, "echo", [&] {
                if (c->Echo(text).size() != text.size())
                {
                    throw std::runtime_error("echo returned a different string");
                }
            });
        }
        else if (o.mode == "throughput")
        {
            std::unique_ptr<Caller> c = connect(o.target, 0);
            Throughput(o, *c);
        }
        else if (o.mode == "concurrent")
        {
            Concurrent(o, connect, "concurrent", [](Caller& c) { c.Ping(); });
        }
        else if (o.mode == "work")
        {
            Concurrent(o, connect, "work", [&o](Caller& c) { c.Work(o.micros, o.burn); });
        }
        else if (o.mode == "lifecycle")
        {
            Lifecycle(o, connect);
        }
        else
        {
            // Parse does not check the mode's name, so a misspelt one gets this far, but no
            // connection has been made yet.
            throw std::invalid_argument("unknown mode " + o.mode);
        }
        return 0;
    }
    catch (const std::exception& ex)
    {
        // Errors go to stderr so that stdout carries nothing but JSON lines.
        std::cerr << (argc > 0 ? argv[0] : "client") << ": " << ex.what() << std::endl;
        return 1;
    }
}
