// The scenario server, or a kernel in the test process, as a service manager runs it: the
// notifications it sends on a socket of the test's own (what arrives, and when against what
// the server answers), the watchdog that only a dispatching server feeds (in time for systemd,
// against a pool that answers slowly, and no longer once the shutdown has begun), and the bound
// on a shutdown held up by a call.

#include "Kernel.h"
#include "NotifySocket.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std;
using namespace TavixTest;

namespace
{

// A port the system has just handed out and taken back, for a server that must not be
// listening yet when the test first calls it.
int
FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

bool
Pings(const Ice::ObjectPrx& proxy)
{
    try
    {
        proxy->ice_invocationTimeout(2000)->ice_ping();
        return true;
    }
    catch (const Ice::LocalException& ex)
    {
        EXPECT_TRUE(Rel::IsConnectionFailure(ex)) << ex;
        return false;
    }
}

bool
Has(const vector<string>& messages, const string& text)
{
    for (const string& m : messages)
    {
        if (m.find(text) != string::npos)
        {
            return true;
        }
    }
    return false;
}

TEST(Notify, ReadyOnlyOnceTheBusinessFunctionHasReturnedThenStoppingOnSigterm)
{
    NotifySocket notify;
    const int port = FreePort();
    ASSERT_NE(0, port);
    Rel::ServerProcess::Options options;
    options.configText = "Rel.Endpoints=tcp -h 127.0.0.1 -p " + to_string(port) + "\n";
    options.args = {"--sleep-first=1500"};
    options.env = {notify.Environment()};
    Rel::ServerProcess server(options);
    Ice::CommunicatorHolder client(Rel::MakeClient({"Ice.RetryIntervals=-1"}));
    const Ice::ObjectPrx counter =
        client->stringToProxy("counter:tcp -h 127.0.0.1 -p " + to_string(port))->ice_timeout(500);

    // The business function is still asleep: nothing serves, and nothing said ready.
    ASSERT_TRUE(server.Process().WaitForStdout("sleeping")) << server.Process().Describe();
    EXPECT_FALSE(Pings(counter));
    EXPECT_EQ("", notify.Next(chrono::milliseconds(0)));

    EXPECT_EQ("READY=1\nSTATUS=serving", notify.Next()) << server.Process().Describe();
    EXPECT_TRUE(Pings(counter));

    server.Process().Signal(SIGTERM);
    EXPECT_EQ("STOPPING=1\nSTATUS=shutting down: SIGTERM", notify.Next()) << server.Process().Describe();
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);
    EXPECT_EQ("", notify.Next(chrono::milliseconds(0)));
}

struct NeverReady
{
    const char* name;
    vector<string> args;
    const char* sigtermAfter; // a line of the server's output; empty: no signal
    int status;
    vector<string> messages;    // all that arrive, in order
    const char* stderrHas = ""; // a text the server's stderr holds
};

class NotifyNeverReady : public testing::TestWithParam<NeverReady>
{
};

TEST_P(NotifyNeverReady, NoReadyAndTheStatusSaysWhy)
{
    const NeverReady& c = GetParam();
    NotifySocket notify;
    Rel::ServerProcess::Options options;
    options.args = c.args;
    options.env = {notify.Environment()};
    Rel::ServerProcess server(options);
    if (*c.sigtermAfter)
    {
        ASSERT_TRUE(server.Process().WaitForStdout(c.sigtermAfter)) << server.Process().Describe();
        server.Process().Signal(SIGTERM);
    }
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    EXPECT_EQ(c.status, status) << server.Process().Describe();

    vector<string> messages;
    for (string m = notify.Next(chrono::milliseconds(0)); !m.empty(); m = notify.Next(chrono::milliseconds(0)))
    {
        messages.push_back(m);
    }
    EXPECT_EQ(c.messages, messages) << server.Process().Describe();
    EXPECT_NE(string::npos, server.Process().Stderr().find(c.stderrHas)) << server.Process().Describe();
}

const string businessFailed = "business code raised an exception: business failed";

INSTANTIATE_TEST_SUITE_P(
    Runs, NotifyNeverReady,
    testing::Values(
        NeverReady{"BusinessFunctionThrows",
                   {"--throw"},
                   "",
                   1,
                   {"STATUS=" + businessFailed, "STOPPING=1\nSTATUS=shutting down before ready: " + businessFailed}},
        // A message of several lines stays within its STATUS= line.
        NeverReady{"BusinessFunctionThrowsLines",
                   {"--throw=first\nREADY=1\nlast"},
                   "",
                   1,
                   {"STATUS=business code raised an exception: first READY=1 last",
                    "STOPPING=1\nSTATUS=shutting down before ready: business code raised an exception: first "
                    "READY=1 last"}},
        // systemd ends a line at a carriage return too.
        NeverReady{"BusinessFunctionThrowsCarriageReturns",
                   {"--throw=first\rREADY=1\rlast"},
                   "",
                   1,
                   {"STATUS=business code raised an exception: first READY=1 last",
                    "STOPPING=1\nSTATUS=shutting down before ready: business code raised an exception: first "
                    "READY=1 last"}},
        // The business function returns normally once the shutdown has begun: not ready then.
        NeverReady{"SigtermBeforeTheBusinessFunctionReturned",
                   {"--hold=60000"},
                   "serving ",
                   0,
                   {"STOPPING=1\nSTATUS=shutting down before ready: SIGTERM"}},
        // Not ready within Tavix.StartTimeout: a failed start, and the error names the setting.
        NeverReady{"NotReadyWithinTheStartTimeout",
                   {"--hold=60000", "--Tavix.StartTimeout=1"},
                   "",
                   1,
                   {"STOPPING=1\nSTATUS=shutting down before ready: start timeout"},
                   "error: the run is not ready 1 s after it began, the limit set by Tavix.StartTimeout"},
        NeverReady{"NoCommunicator",
                   {"--Ice.Config=/nonexistent/tavix.cfg"},
                   "",
                   1,
                   {"STATUS=start-up failed with status 1, see the log"}}),
    [](const testing::TestParamInfo<NeverReady>& info) { return info.param.name; });

TEST(Notify, ABusinessFunctionReturningWhileTheShutdownDrainsACallIsNotReady)
{
    NotifySocket notify;
    Rel::ServerProcess::Options options;
    options.args = {"--linger=1500"};
    options.env = {notify.Environment()};
    Rel::ServerProcess server(options);
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    Ice::CommunicatorHolder client(Rel::MakeClient());
    const Rel::CounterPrx counter = Rel::CounterPrx::uncheckedCast(client->stringToProxy(server.Proxy()));

    // The call holds the run in its shutdown while the business function returns.
    const Ice::AsyncResultPtr slow = counter->begin_slow(4000, 1);
    ASSERT_TRUE(server.Process().WaitForStdout("slow 1 started")) << server.Process().Describe();
    server.Process().Signal(SIGTERM);
    EXPECT_EQ("STOPPING=1\nSTATUS=shutting down before ready: SIGTERM", notify.Next());
    EXPECT_EQ(2, counter->end_slow(slow));
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);
    EXPECT_EQ("", notify.Next(chrono::milliseconds(0)));
}

TEST(Notify, ReadyAdaptersMakeABusinessFunctionThatKeepsRunningReady)
{
    NotifySocket notify;
    Rel::ServerProcess::Options options;
    options.args = {"--hold=60000", "--Tavix.ReadyAdapters=Rel"};
    options.env = {notify.Environment()};
    Rel::ServerProcess server(options);
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();

    EXPECT_EQ("READY=1\nSTATUS=serving", notify.Next()) << server.Process().Describe();
    // Still in the business function, which leaves only once the kernel stops running.
    EXPECT_EQ(0, Rel::CountLines(server.Process().Stderr(), Gbk::BusinessFinished));

    server.Process().Signal(SIGTERM);
    EXPECT_EQ("STOPPING=1\nSTATUS=shutting down: SIGTERM", notify.Next());
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);
}

TEST(Notify, TheWatchdogStopsWhileEveryDispatchThreadIsBusyAndResumesAfter)
{
    NotifySocket notify;
    Rel::ServerProcess::Options options;
    // One dispatch thread, which one slow call takes.
    options.configText = "Ice.ThreadPool.Server.Size=1\nIce.ThreadPool.Server.SizeMax=1\n";
    options.env = {notify.Environment(), "WATCHDOG_USEC=1000000"};
    Rel::ServerProcess server(options);
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    ASSERT_EQ("READY=1\nSTATUS=serving", notify.NextState()) << server.Process().Describe();
    ASSERT_EQ("WATCHDOG=1", notify.Next()) << server.Process().Describe();

    Ice::CommunicatorHolder client(Rel::MakeClient());
    const Rel::CounterPrx counter = Rel::CounterPrx::uncheckedCast(client->stringToProxy(server.Proxy()));
    const Ice::AsyncResultPtr slow = counter->begin_slow(4000, 1);
    ASSERT_TRUE(server.Process().WaitForStdout("slow 1 started")) << server.Process().Describe();
    // A ping answered just before the call took the thread may still be reported; from
    // then on, until the call returns, none is.
    notify.During(chrono::milliseconds(700));
    const vector<string> stuck = notify.During(chrono::milliseconds(2300));
    EXPECT_FALSE(Has(stuck, "WATCHDOG=1")) << server.Process().Describe();
    EXPECT_FALSE(slow->isCompleted());

    EXPECT_EQ(2, counter->end_slow(slow));
    EXPECT_EQ("WATCHDOG=1", notify.Next()) << server.Process().Describe();
    EXPECT_TRUE(server.Process().WaitForStderr("did not answer the watchdog's ping"));

    server.Process().Signal(SIGTERM);
    EXPECT_EQ("STOPPING=1\nSTATUS=shutting down: SIGTERM", notify.NextState());
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    EXPECT_EQ(0, status) << server.Process().Describe();
    EXPECT_EQ("", Rel::Report(server.Process().Stderr())) << server.Process().Describe();
}

TEST(Notify, TheWatchdogStopsWhenTheShutdownBeginsThoughACallHoldsTheServerUp)
{
    NotifySocket notify;
    Rel::ServerProcess::Options options;
    options.env = {notify.Environment(), "WATCHDOG_USEC=1000000"};
    Rel::ServerProcess server(options);
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    ASSERT_EQ("READY=1\nSTATUS=serving", notify.NextState()) << server.Process().Describe();
    ASSERT_EQ("WATCHDOG=1", notify.Next()) << server.Process().Describe();

    // The call holds the server in its shutdown for some six of the watchdog's ticks. A
    // watchdog that pinged on would find the adapters gone, and warn of a pool that had not
    // answered; one that answered would feed a server that systemd is stopping.
    Ice::CommunicatorHolder client(Rel::MakeClient());
    const Rel::CounterPrx counter = Rel::CounterPrx::uncheckedCast(client->stringToProxy(server.Proxy()));
    const Ice::AsyncResultPtr slow = counter->begin_slow(3000, 1);
    ASSERT_TRUE(server.Process().WaitForStdout("slow 1 started")) << server.Process().Describe();
    server.Process().Signal(SIGTERM);
    ASSERT_EQ("STOPPING=1\nSTATUS=shutting down: SIGTERM", notify.NextState()) << server.Process().Describe();
    EXPECT_EQ(2, counter->end_slow(slow));
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);

    EXPECT_EQ(vector<string>(), notify.Queued()) << server.Process().Describe();
    EXPECT_EQ(string::npos, server.Process().Stderr().find("did not answer the watchdog's ping"))
        << server.Process().Describe();
}

TEST(Notify, WithoutASocketOrAnySettingTheOutputIsTheMilestonesAlone)
{
    Rel::ServerProcess server;
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    server.Process().Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    EXPECT_EQ(0, status);
    // The business thread logs its return while the kernel ends the run: that line may come
    // anywhere after the business function's start. The kernel's own lines keep their order.
    const string err = server.Process().Stderr();
    const string started = Gbk::KernelStarted + "\n" + Gbk::BusinessStarting + "\n";
    const string finished = Gbk::BusinessFinished + "\n";
    const string::size_type at = err.find(finished, started.size());
    EXPECT_NE(string::npos, at) << server.Process().Describe();
    const string kernel = at == string::npos ? err : err.substr(0, at) + err.substr(at + finished.size());
    EXPECT_EQ(started + Gbk::KernelExiting + "\n" + Gbk::ResourcesReleased + "\n", kernel)
        << server.Process().Describe();
}

// A kernel in the test process, started with the test's notification socket (and the
// watchdog interval, when given) in its environment.
class InProcessNotify : public testing::Test
{
protected:
    void SetUp() override { log = InstallCaptureLogger(); }

    void Run(const vector<string>& args, const string& watchdogUsec, function<void(Tavix::TavixApplication*)> body)
    {
        setenv("NOTIFY_SOCKET", notify.Path().c_str(), 1);
        if (!watchdogUsec.empty())
        {
            setenv("WATCHDOG_USEC", watchdogUsec.c_str(), 1);
        }
        Argv argv(args);
        char noFile[] = "";
        Tavix::CreateApplication(argv.argc(), argv.argv(), noFile);
        RunThenStop(body);
        EXPECT_TRUE(StartWithin(RunBusiness));
    }

    NotifySocket notify;
    CaptureLoggerPtr log;
};

TEST_F(InProcessNotify, ReadyAdaptersWaitForTheLastNamedAdapter)
{
    string afterFirst = "unset";
    string afterSecond;
    Run({"host", "--Tavix.ReadyAdapters=First,Second"}, "", [&](Tavix::TavixApplication* app) {
        ASSERT_TRUE(app->AddServant(new NamedI("a"), "First", "a", "tcp -h 127.0.0.1 -p 0"));
        // A notification is in the socket by the time the activation that sent it returns.
        afterFirst = notify.Next(chrono::milliseconds(0));
        ASSERT_TRUE(app->AddServant(new NamedI("b"), "Second", "b", "tcp -h 127.0.0.1 -p 0"));
        afterSecond = notify.Next(chrono::seconds(10));
    });
    EXPECT_EQ("", afterFirst);
    EXPECT_EQ("READY=1\nSTATUS=serving", afterSecond);
}

TEST_F(InProcessNotify, TheWatchdogNotifiesTwicePerInterval)
{
    // A ping every 500 ms: about 12 over 6 s, where one per interval would make about 6.
    int notified = 0;
    Run({"host"}, "1000000", [&](Tavix::TavixApplication* app) {
        ASSERT_TRUE(app->AddServant(new NamedI("w"), "Watched", "w", "tcp -h 127.0.0.1 -p 0"));
        for (const string& m : notify.During(chrono::seconds(6)))
        {
            notified += m == "WATCHDOG=1";
        }
    });
    EXPECT_GE(notified, 9) << "WATCHDOG=1 in 6 s";
}

// A servant for the watchdog's own identity (Tavix/watchdog, which the kernel leaves free):
// the server thread pool answers each of its pings as late as the case says, in turn, and the
// servant keeps how long each one took.
class SlowPingI : public NamedI
{
public:
    explicit SlowPingI(const vector<chrono::milliseconds>& delays) : NamedI("watchdog"), delays_(delays) {}

    virtual void ice_ping(const Ice::Current&) const
    {
        size_t n;
        {
            lock_guard<mutex> lock(mutex_);
            n = calls_++;
        }
        const auto began = chrono::steady_clock::now();
        this_thread::sleep_for(delays_[n % delays_.size()]);
        const auto took = chrono::steady_clock::now() - began;
        lock_guard<mutex> lock(mutex_);
        took_.push_back(took);
    }

    vector<chrono::steady_clock::duration> Took() const
    {
        lock_guard<mutex> lock(mutex_);
        return took_;
    }

private:
    const vector<chrono::milliseconds> delays_;
    mutable mutex mutex_;
    mutable size_t calls_ = 0;
    mutable vector<chrono::steady_clock::duration> took_;
};

struct SlowPool
{
    const char* name;
    vector<int> answersMs; // how late the pool answers each ping, in turn, with WATCHDOG_USEC at 2 s
    bool withinAQuarter;   // every answer within 500 ms
};

void
PrintTo(const SlowPool& c, ostream* out)
{
    *out << c.name;
}

class WatchdogAgainstASlowPool : public InProcessNotify, public testing::WithParamInterface<SlowPool>
{
};

// systemd restarts a service that has sent no WATCHDOG=1 for WATCHDOG_USEC. The watchdog
// promises two of them at most three quarters of it apart while the pool answers each ping
// within a quarter, and none for a ping answered later. A pool that answers at once and then
// late, within half the interval, is where pings bound to half the interval, each sent half the
// interval after the one before began, let two WATCHDOG=1 come almost a whole interval apart.
TEST_P(WatchdogAgainstASlowPool, EachWatchdogNotificationIsEarnedInTimeForSystemd)
{
    const SlowPool& c = GetParam();
    const chrono::milliseconds period(2000);
    vector<chrono::milliseconds> delays;
    for (const int ms : c.answersMs)
    {
        delays.push_back(chrono::milliseconds(ms));
    }
    const IceUtil::Handle<SlowPingI> pool = new SlowPingI(delays);
    vector<NotifySocket::Arrival> arrivals;
    Run({"host"}, "2000000", [&](Tavix::TavixApplication* app) {
        ASSERT_TRUE(app->AddServant(pool, "Watched", "Tavix/watchdog", "tcp -h 127.0.0.1 -p 0"));
        arrivals = notify.Arrivals(chrono::seconds(10));
    });
    vector<chrono::steady_clock::time_point> fed;
    vector<long long> gapsMs;
    string gaps; // for the failures' messages
    for (const NotifySocket::Arrival& a : arrivals)
    {
        if (a.text == "WATCHDOG=1")
        {
            if (!fed.empty())
            {
                gapsMs.push_back(chrono::duration_cast<chrono::milliseconds>(a.at - fed.back()).count());
                gaps += " " + to_string(gapsMs.back());
            }
            fed.push_back(a.at);
        }
    }
    SCOPED_TRACE("ms between WATCHDOG=1:" + gaps);
    const vector<string> last = notify.Queued(); // what came as the run ended
    const size_t notified = fed.size() + static_cast<size_t>(count(last.begin(), last.end(), "WATCHDOG=1"));

    // Each one is earned by a ping of its own that the pool answered within a quarter.
    const vector<chrono::steady_clock::duration> took = pool->Took();
    const size_t inTime = static_cast<size_t>(
        count_if(took.begin(), took.end(), [&](chrono::steady_clock::duration d) { return d <= period / 4; }));
    EXPECT_LE(notified, inTime) << took.size() << " pings";
    EXPECT_GE(fed.size(), 3u);

    int warnings = 0;
    for (const LogEntry& e : log->Entries())
    {
        if (e.kind == LogEntry::Warning && e.text.find("did not answer the watchdog's ping") != string::npos)
        {
            ++warnings;
            EXPECT_NE(string::npos, e.text.find("within 500 ms")) << e.text;
        }
    }

    // The promise holds while the pool answers each ping within a quarter: the case's delays
    // do, unless a machine too loaded for them made one later, as the servant's own measure
    // then shows; the rest is checked only where it did not.
    if (c.withinAQuarter && inTime < took.size())
    {
        return;
    }
    if (c.withinAQuarter && !gapsMs.empty())
    {
        // Three quarters, and a little for the scheduling of the watchdog's thread and the test's.
        const long long boundMs = (period * 3 / 4 + period / 20).count();
        EXPECT_LT(*max_element(gapsMs.begin(), gapsMs.end()), boundMs);
    }
    // One for each run of late answers.
    EXPECT_EQ(!c.withinAQuarter, warnings > 0) << warnings << " warnings";
}

INSTANTIATE_TEST_SUITE_P(Answers, WatchdogAgainstASlowPool,
                         testing::Values(SlowPool{"EachWithinAQuarter", {400}, true},
                                         SlowPool{"AtOnceThenWithinAQuarter", {0, 400}, true},
                                         // The late ones earn nothing and are logged; those
                                         // at once still feed systemd.
                                         SlowPool{"AtOnceThenAfterAQuarter", {0, 800}, false}),
                         [](const testing::TestParamInfo<SlowPool>& info) { return info.param.name; });

struct Bound
{
    const char* name;
    const char* setting; // on the command line; empty: none
    int serveFirstMs;    // how long the server serves before the call and the signal
    int callMs;
    bool answered;
    int status;
};

class ShutdownBound : public testing::TestWithParam<Bound>
{
};

TEST_P(ShutdownBound, EndsARunHeldUpByACallOnlyWhenSet)
{
    const Bound& c = GetParam();
    Rel::ServerProcess::Options options;
    if (*c.setting)
    {
        options.args = {c.setting};
    }
    Rel::ServerProcess server(options);
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    Ice::CommunicatorHolder client(Rel::MakeClient());
    const Rel::CounterPrx counter = Rel::CounterPrx::uncheckedCast(client->stringToProxy(server.Proxy()));

    this_thread::sleep_for(chrono::milliseconds(c.serveFirstMs));
    const Ice::AsyncResultPtr slow = counter->begin_slow(c.callMs, 1);
    ASSERT_TRUE(server.Process().WaitForStdout("slow 1 started")) << server.Process().Describe();
    server.Process().Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    EXPECT_EQ(c.status, status) << server.Process().Describe();

    // A call not answered: the process ended before the call would have returned.
    bool answered = false;
    try
    {
        answered = counter->end_slow(slow) == 2;
    }
    catch (const Ice::LocalException& ex)
    {
        EXPECT_TRUE(Rel::IsConnectionFailure(ex)) << ex;
    }
    EXPECT_EQ(c.answered, answered);
    const bool bounded = server.Process().Stderr().find("the limit set by Tavix.ShutdownTimeout") != string::npos;
    EXPECT_EQ(!c.answered, bounded) << server.Process().Describe();
    if (c.answered)
    {
        Rel::ExpectCleanExit(server, status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ShutdownBound,
    testing::Values(Bound{"OneSecondAgainstAThirtySecondCall", "--Tavix.ShutdownTimeout=1", 0, 30000, false, 1},
                    Bound{"NoneWaitsForTheCall", "", 0, 2000, true, 0},
                    Bound{"ZeroWaitsForTheCall", "--Tavix.ShutdownTimeout=0", 0, 2000, true, 0},
                    Bound{"NotReachedByAShortCall", "--Tavix.ShutdownTimeout=20", 0, 300, true, 0},
                    // The bound counts from the shutdown request: a server that has run for
                    // longer than the bound still gets all of it.
                    Bound{"CountsFromTheRequestNotFromTheStart", "--Tavix.ShutdownTimeout=2", 2500, 300, true, 0}),
    [](const testing::TestParamInfo<Bound>& info) { return info.param.name; });

}
