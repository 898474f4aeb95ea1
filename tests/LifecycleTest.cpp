// The kernel's life as a host sees it: milestones on the process logger, the ways a run
// ends, and what the entry points do before, during and after a run.

#include "Kernel.h"

#include <Test.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#ifndef _WIN32
#    include <dlfcn.h>
#    include <pthread.h>
#    include <sched.h>
#    include <sys/syscall.h>
#    include <unistd.h>
#endif

using namespace std;
using namespace TavixTest;

// A thread that cannot be created is reached by standing in for pthread_create, which
// Ice's threads on Windows do not use.
#ifndef _WIN32
namespace
{
// Makes the next pthread_create fail once set.
atomic<bool> failNextThread{false};
}

// Stands in for the C library's: fails one thread creation when a test asks for it.
extern "C" int
pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (failNextThread.exchange(false))
    {
        return EAGAIN;
    }
    return next(thread, attr, start, arg);
}
#endif

namespace
{

const string anyPort = "tcp -h 127.0.0.1 -p 0";

class Kernel : public testing::Test
{
protected:
    void SetUp() override
    {
        logger = InstallCaptureLogger();
        config = dir.Write("app.cfg", "Test.Marker=loaded\n");
    }

    // Creates the application on the test's own argv and configuration file.
    Tavix::TavixApplication* Create() { return Tavix::CreateApplication(args.argc(), args.argv(), &config[0]); }

    size_t Position(const string& text) const
    {
        const vector<string> prints = logger->Prints();
        return static_cast<size_t>(find(prints.begin(), prints.end(), text) - prints.begin());
    }

    // Where in the whole log the first entry of this kind with this text comes.
    size_t EntryPosition(LogEntry::Kind kind, const string& text) const
    {
        const vector<LogEntry> entries = logger->Entries();
        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (entries[i].kind == kind && entries[i].text.find(text) != string::npos)
            {
                return i;
            }
        }
        return entries.size();
    }

    void ExpectEachOnce(initializer_list<string> texts) const
    {
        for (const string& t : texts)
        {
            EXPECT_EQ(1, logger->Count(t)) << "message " << Tavix::StringToUTF8String(t);
        }
    }

    TempDir dir;
    string config;
    Argv args{"host"};
    CaptureLoggerPtr logger;
};

TEST(EntryPoints, WithoutAnApplicationNothingRuns)
{
    EXPECT_EQ(nullptr, Tavix::Instance());
    EXPECT_FALSE(StartWithin(RunBusiness));
    EXPECT_FALSE(Tavix::Stop());
    EXPECT_EQ(nullptr, Tavix::Instance());
}

TEST_F(Kernel, CreateReturnsOneObjectAndIgnoresLaterArguments)
{
    Tavix::TavixApplication* app = Create();
    ASSERT_NE(nullptr, app);
    Argv other{"/elsewhere/other"};
    char none[] = "";
    EXPECT_EQ(app, Tavix::CreateApplication(other.argc(), other.argv(), none));
    EXPECT_EQ(app, Tavix::Instance());

    // The first call's configuration file is the one the run loads.
    string marker;
    RunThenStop([&](Tavix::TavixApplication* a) { marker = a->GetProperty("Test.Marker"); });
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_EQ("loaded", marker);
}

TEST_F(Kernel, StopBeforeStartRaisesNullHandle)
{
    Create();
    EXPECT_THROW(Tavix::Stop(), IceUtil::NullHandleException);
    // The application is still usable.
    RunThenStop([](Tavix::TavixApplication*) {});
    EXPECT_TRUE(StartWithin(RunBusiness));
}

TEST_F(Kernel, BusinessCodeThatStopsTheKernel)
{
    Create();
    RunThenStop([](Tavix::TavixApplication* app) { EXPECT_TRUE(app->IsRunning()); });
    EXPECT_TRUE(StartWithin(RunBusiness));

    // The release comes before Start returns; the business thread's last word may come
    // before or after the kernel's.
    vector<string> atReturn = logger->Prints();
    atReturn.erase(remove(atReturn.begin(), atReturn.end(), Gbk::BusinessFinished), atReturn.end());
    const vector<string> expected = {Gbk::KernelStarted, Gbk::BusinessStarting, Gbk::KernelExiting,
                                     Gbk::ResourcesReleased};
    EXPECT_EQ(expected, atReturn);
    ASSERT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
    ExpectEachOnce(
        {Gbk::KernelStarted, Gbk::BusinessStarting, Gbk::BusinessFinished, Gbk::KernelExiting, Gbk::ResourcesReleased});
    EXPECT_EQ(5u, logger->Prints().size());
    EXPECT_EQ("", logger->Errors());
}

TEST_F(Kernel, NullBusinessCodeRunsUntilStopped)
{
    Create();
    thread stopper = SignalSafeThread([&] {
        // A failed wait still stops the kernel: the test reports instead of hanging.
        EXPECT_TRUE(logger->WaitFor(Gbk::NoBusinessCode));
        Tavix::Stop();
    });
    EXPECT_TRUE(StartWithin(nullptr));
    stopper.join();
    const vector<string> expected = {Gbk::KernelStarted, Gbk::NoBusinessCode, Gbk::KernelExiting,
                                     Gbk::ResourcesReleased};
    EXPECT_EQ(expected, logger->Prints());
}

TEST_F(Kernel, BusinessCodeThatReturnsLeavesTheKernelRunning)
{
    Tavix::TavixApplication* app = Create();
    Business() = [] {};
    bool runningAfterReturn = false;
    int exitsBeforeStop = -1;
    thread stopper = SignalSafeThread([&] {
        EXPECT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
        runningAfterReturn = app->IsRunning();
        exitsBeforeStop = logger->Count(Gbk::KernelExiting);
        EXPECT_TRUE(Tavix::Stop());
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
    stopper.join();
    EXPECT_TRUE(runningAfterReturn);
    EXPECT_EQ(0, exitsBeforeStop);
    ExpectEachOnce({Gbk::KernelExiting, Gbk::ResourcesReleased});
}

#ifndef _WIN32
bool
HasCpus(pthread_t thread, const cpu_set_t& cpus)
{
    cpu_set_t of;
    return pthread_getaffinity_np(thread, sizeof of, &of) == 0 && CPU_EQUAL(&of, &cpus);
}

// The threads of this process, but the one given, whose CPUs are not exactly cpus.
vector<string>
ThreadsNotOn(const cpu_set_t& cpus, pid_t except)
{
    vector<string> others;
    for (const auto& task : filesystem::directory_iterator("/proc/self/task"))
    {
        const pid_t tid = stoi(task.path().filename().string());
        cpu_set_t of;
        if (tid != except && (sched_getaffinity(tid, sizeof of, &of) != 0 || !CPU_EQUAL(&of, &cpus)))
        {
            others.push_back(task.path().filename().string());
        }
    }
    return others;
}

// The kernel starts the business thread near the Start thread's work, but pins nothing: the
// business function, the threads it makes, Ice's threads and, once Start has returned, the
// Start thread itself all have the CPUs that the host gave.
TEST_F(Kernel, EveryThreadKeepsTheCpusTheHostGave)
{
    cpu_set_t allowed;
    ASSERT_EQ(0, pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed));
    if (CPU_COUNT(&allowed) < 2)
    {
        GTEST_SKIP() << "one CPU: no narrower set to tell apart";
    }
    // Two of them, as a host may choose.
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&chosen) < 2; ++cpu)
    {
        if (CPU_ISSET(cpu, &allowed))
        {
            CPU_SET(cpu, &chosen);
        }
    }
    ASSERT_EQ(0, pthread_setaffinity_np(pthread_self(), sizeof chosen, &chosen));
    const pid_t startThread = static_cast<pid_t>(syscall(SYS_gettid));

    Create();
    bool business = false;
    bool made = false;
    vector<string> elsewhere;
    RunThenStop([&](Tavix::TavixApplication* app) {
        business = HasCpus(pthread_self(), chosen);
        thread([&] { made = HasCpus(pthread_self(), chosen); }).join();
        app->AddServant(new NamedI("placed"), "Placed", "placed", anyPort);
        elsewhere = ThreadsNotOn(chosen, startThread);
    });
    const bool started = StartWithin(RunBusiness);
    const bool startThreadKept = HasCpus(pthread_self(), chosen);
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    EXPECT_TRUE(started);
    EXPECT_TRUE(business);
    EXPECT_TRUE(made);
    EXPECT_EQ(vector<string>(), elsewhere);
    EXPECT_TRUE(startThreadKept);
}
#endif

// Windows has no kill(): a Ctrl+C reaches a Windows host from its console, which the
// driver that runs the example server under Wine sends.
#ifndef _WIN32
class KernelSignal : public Kernel, public testing::WithParamInterface<int>
{
};

TEST_P(KernelSignal, EndsTheRunLikeStop)
{
    Create();
    const int signal = GetParam();
    // The business thread starts after Ice's handler, so the signal reaches the handler.
    Business() = [signal] { kill(getpid(), signal); };
    EXPECT_TRUE(StartWithin(RunBusiness));
    ExpectEachOnce({Gbk::KernelStarted, Gbk::KernelExiting, Gbk::ResourcesReleased});
    EXPECT_EQ(nullptr, Tavix::Instance());
}

INSTANTIATE_TEST_SUITE_P(Signals, KernelSignal, testing::Values(SIGINT, SIGTERM));
#endif

struct MissingConfig
{
    const char* name;
    bool giveConfigFile;  // pass a missing file as configFile
    const char* extraArg; // or name one in argv
};

class KernelMissingConfig : public Kernel, public testing::WithParamInterface<MissingConfig>
{
};

TEST_P(KernelMissingConfig, StartFailsAndTheObjectStays)
{
    const MissingConfig& c = GetParam();
    const string missing = dir.Path() + "/missing.cfg";
    string missingCopy = missing;
    // argv[0] in a directory without app.cfg makes the default path miss.
    Argv argv = c.extraArg ? Argv{"host", string(c.extraArg) + missing} : Argv{dir.Path() + "/sub/host"};
    Tavix::TavixApplication* app =
        Tavix::CreateApplication(argv.argc(), argv.argv(), c.giveConfigFile ? &missingCopy[0] : nullptr);
    Business() = [] { ADD_FAILURE() << "business code ran without a configuration"; };

    EXPECT_FALSE(StartWithin(RunBusiness));
    EXPECT_EQ(app, Tavix::Instance());
    EXPECT_FALSE(app->IsRunning());
    EXPECT_EQ(0, logger->Count(Gbk::KernelStarted));
    const string expectedPath = c.giveConfigFile || c.extraArg ? missing : dir.Path() + "/sub/app.cfg";
    EXPECT_NE(string::npos, logger->Errors().find(expectedPath)) << logger->Errors();

    // Once the file is there, a new Start runs as a first one would.
    dir.Write(expectedPath.substr(dir.Path().size() + 1), "Test.Marker=written\n");
    string marker;
    RunThenStop([&](Tavix::TavixApplication* a) { marker = a->GetProperty("Test.Marker"); });
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_EQ("written", marker);
    EXPECT_EQ(1, logger->Count(Gbk::KernelStarted));
}

INSTANTIATE_TEST_SUITE_P(Ways, KernelMissingConfig,
                         testing::Values(MissingConfig{"Given", true, nullptr},
                                         MissingConfig{"Default", false, nullptr},
                                         MissingConfig{"IceConfigOption", true, "--Ice.Config="}),
                         [](const testing::TestParamInfo<MissingConfig>& info) { return info.param.name; });

// A host may delete the application itself; whoever destroys it, the release comes once and
// the entry points forget it, so a new application runs as a first one would.
TEST_F(Kernel, DeletingAnApplicationReleasesItOnceAndForgetsIt)
{
    for (const bool failedStartFirst : {false, true})
    {
        SCOPED_TRACE(failedStartFirst ? "after a Start that failed" : "never started");
        const int releasedBefore = logger->Count(Gbk::ResourcesReleased);
        string missing = dir.Path() + "/missing.cfg";
        Tavix::TavixApplication* app =
            failedStartFirst ? Tavix::CreateApplication(args.argc(), args.argv(), &missing[0]) : Create();
        ASSERT_NE(nullptr, app);
        if (failedStartFirst)
        {
            ASSERT_FALSE(StartWithin(RunBusiness));
            ASSERT_EQ(app, Tavix::Instance());
        }
        delete app;
        EXPECT_EQ(releasedBefore + 1, logger->Count(Gbk::ResourcesReleased));
        EXPECT_EQ(nullptr, Tavix::Instance());
        EXPECT_FALSE(StartWithin(RunBusiness));
        EXPECT_FALSE(Tavix::Stop());

        ASSERT_NE(nullptr, Create());
        RunThenStop([](Tavix::TavixApplication*) {});
        EXPECT_TRUE(StartWithin(RunBusiness));
        // The run's own release, once more, and none for the deleted object.
        EXPECT_EQ(releasedBefore + 2, logger->Count(Gbk::ResourcesReleased));
        EXPECT_EQ(nullptr, Tavix::Instance());
    }
}

struct Thrown
{
    const char* name;
    function<void()> raise;
    const char* logged;
};

class KernelBusinessThrows : public Kernel, public testing::WithParamInterface<Thrown>
{
};

// Takes its time over an error, as a logger that writes to a slow disk would; within that
// time, an error logged after the shutdown would come after the kernel's last words.
class SlowErrorLogger : public CaptureLogger
{
public:
    virtual void error(const string& message)
    {
        WaitFor(Gbk::KernelExiting, chrono::milliseconds(500));
        CaptureLogger::error(message);
    }
};

// Stops a run that is still going a while after the business code should have ended it,
// so that a kernel that runs on fails the test instead of hanging it.
thread
StopIfStillRunning(const CaptureLoggerPtr& logger)
{
    return SignalSafeThread([logger] {
        if (!logger->WaitFor(Gbk::KernelExiting, chrono::seconds(10)))
        {
            ADD_FAILURE() << "the run did not end";
            Tavix::Stop();
        }
    });
}

TEST_P(KernelBusinessThrows, TheRunEndsInOrderAndStartFails)
{
    logger = new SlowErrorLogger;
    Ice::setProcessLogger(logger);
    Create();
    Business() = GetParam().raise;
    thread guard = StopIfStillRunning(logger);
    EXPECT_FALSE(StartWithin(RunBusiness));
    guard.join();
    EXPECT_NE(string::npos, logger->Errors().find(GetParam().logged)) << logger->Errors();
    EXPECT_EQ(0, logger->Count(Gbk::BusinessFinished));
    ExpectEachOnce({Gbk::KernelStarted, Gbk::BusinessStarting, Gbk::KernelExiting, Gbk::ResourcesReleased});
    EXPECT_LT(Position(Gbk::KernelExiting), Position(Gbk::ResourcesReleased));
    // The cause comes before the kernel's last words, which it brought about.
    EXPECT_LT(EntryPosition(LogEntry::Error, GetParam().logged), EntryPosition(LogEntry::Print, Gbk::KernelExiting));
    EXPECT_EQ(nullptr, Tavix::Instance());
}

// The failures that are failures whatever the state of the run.
const Thrown failures[] = {
    {"StdException", [] { throw runtime_error("boom in business"); }, "boom in business"},
    {"IceException", [] { throw Ice::ObjectNotExistException(__FILE__, __LINE__); }, "ObjectNotExistException"},
    {"NotAnException", [] { throw 42; }, "unknown exception"}};

// What a shutdown brings about is a failure when no shutdown is under way.
const Thrown ofAShutdown[] = {
    {"AdapterDeactivatedWithoutAShutdown",
     [] { throw Ice::ObjectAdapterDeactivatedException(__FILE__, __LINE__, "Gone"); }, "business code raised"},
    {"CommunicatorDestroyedWithoutAShutdown", [] { throw Ice::CommunicatorDestroyedException(__FILE__, __LINE__); },
     "business code raised"}};

string
ThrownName(const testing::TestParamInfo<Thrown>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Exceptions, KernelBusinessThrows, testing::ValuesIn(failures), ThrownName);
INSTANTIATE_TEST_SUITE_P(ShutdownExceptions, KernelBusinessThrows, testing::ValuesIn(ofAShutdown), ThrownName);

class KernelBusinessStopsThenThrows : public KernelBusinessThrows
{
};

// A business function that asked for the shutdown and then fails has still failed.
TEST_P(KernelBusinessStopsThenThrows, StartFails)
{
    Create();
    const function<void()> raise = GetParam().raise;
    Business() = [raise] {
        Tavix::Stop();
        raise();
    };
    EXPECT_FALSE(StartWithin(RunBusiness));
    EXPECT_NE(string::npos, logger->Errors().find(GetParam().logged)) << logger->Errors();
    EXPECT_EQ(0, logger->Count(Gbk::BusinessFinished));
    ExpectEachOnce({Gbk::KernelStarted, Gbk::BusinessStarting, Gbk::KernelExiting, Gbk::ResourcesReleased});
}

INSTANTIATE_TEST_SUITE_P(Exceptions, KernelBusinessStopsThenThrows, testing::ValuesIn(failures), ThrownName);

TEST_F(Kernel, ASecondRunInOneProcess)
{
    Create();
    RunThenStop([](Tavix::TavixApplication* a) { EXPECT_TRUE(a->AddServant(new NamedI("x"), "First", "x", anyPort)); });
    ASSERT_TRUE(StartWithin(RunBusiness));

    // The run is over: no application until the next CreateApplication.
    EXPECT_EQ(nullptr, Tavix::Instance());
    EXPECT_FALSE(StartWithin(RunBusiness));
    EXPECT_FALSE(Tavix::Stop());

    const string second = dir.Write("second.cfg", "Test.Marker=second\n");
    string secondCopy = second;
    Tavix::TavixApplication* app = Tavix::CreateApplication(args.argc(), args.argv(), &secondCopy[0]);
    ASSERT_NE(nullptr, app);
    EXPECT_EQ(app, Tavix::Instance());

    // A new object, whatever its address: nothing of the first run's registry is in it.
    string marker;
    bool firstsServant = true;
    RunThenStop([&](Tavix::TavixApplication* a) {
        marker = a->GetProperty("Test.Marker");
        firstsServant = a->HasServant("First", "x");
        EXPECT_TRUE(a->AddServant(new NamedI("x"), "First", "x", anyPort));
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_EQ("second", marker);
    EXPECT_FALSE(firstsServant);
    EXPECT_EQ(2, logger->Count(Gbk::KernelStarted));
    EXPECT_EQ(2, logger->Count(Gbk::ResourcesReleased));
}

TEST_F(Kernel, ConcurrentFirstCreatesMakeOneObject)
{
    atomic<int> ready{0};
    vector<Tavix::TavixApplication*> seen(8);
    vector<thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
    {
        threads.push_back(SignalSafeThread([&, i] {
            ++ready;
            while (ready < static_cast<int>(seen.size()))
            {
                this_thread::yield();
            }
            seen[i] = Create();
        }));
    }
    for (thread& t : threads)
    {
        t.join();
    }
    EXPECT_NE(nullptr, seen[0]);
    EXPECT_EQ(static_cast<long>(seen.size()), count(seen.begin(), seen.end(), seen[0]));

    RunThenStop([](Tavix::TavixApplication*) {});
    EXPECT_TRUE(StartWithin(RunBusiness));
}

TEST_F(Kernel, ASecondStartWhileOneBlocksIsRefused)
{
    Create();
    bool second = true;
    RunThenStop([&](Tavix::TavixApplication*) { second = Tavix::Start(RunBusiness); });
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_FALSE(second);
    EXPECT_EQ(1, logger->Count(Gbk::KernelStarted));
}

TEST_F(Kernel, BusinessCodeOutlivingTheRunKeepsAWorkingObject)
{
    // Start does not wait for the business code here.
    config = dir.Write("app.cfg", "Test.Marker=loaded\nTavix.BusinessWait=0\n");
    Tavix::TavixApplication* app = Create();
    atomic<bool> ended{false};
    atomic<bool> done{false};
    atomic<int> tid{0};
    string afterEnd = "unset";
    bool runningAfterEnd = true;
    Business() = [&] {
        tid = CurrentThreadId();
        Tavix::Stop();
        while (!ended)
        {
            this_thread::sleep_for(chrono::milliseconds(1));
        }
        // The kernel has ended; the object the business code holds answers neutrally.
        afterEnd = app->GetProperty("Test.Marker");
        runningAfterEnd = app->IsRunning();
        done = true;
    };
    EXPECT_TRUE(StartWithin(RunBusiness));
    ended = true;
    ASSERT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
    for (int i = 0; i < 2000 && !done; ++i)
    {
        this_thread::sleep_for(chrono::milliseconds(5));
    }
    EXPECT_TRUE(done);
    EXPECT_EQ("", afterEnd);
    EXPECT_FALSE(runningAfterEnd);
    EXPECT_TRUE(WaitForThreadEnd(tid)) << "the business thread did not end";
}

}

namespace
{

class KernelBusinessWait : public Kernel, public testing::WithParamInterface<const char*>
{
};

TEST_P(KernelBusinessWait, StartWaitsForBusinessCodeThatIsEndingWithTheRun)
{
    config = dir.Write("app.cfg", GetParam());
    Create();
    // Business code that is still busy when the run ends, as registration is when a signal
    // comes early: the host must not return from main under it.
    Business() = [] {
        Tavix::Stop();
        this_thread::sleep_for(chrono::milliseconds(300));
    };
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_EQ(1, logger->Count(Gbk::BusinessFinished));
    EXPECT_EQ(Gbk::BusinessFinished, logger->Prints().back());
}

// The default limit, and a negative one: no limit at all.
INSTANTIATE_TEST_SUITE_P(Limits, KernelBusinessWait, testing::Values("", "Tavix.BusinessWait=-1\n"));

TEST_F(Kernel, StartGivesUpOnBusinessCodeThatDoesNotReturn)
{
    config = dir.Write("app.cfg", "Tavix.BusinessWait=1\n");
    Create();
    atomic<bool> release{false};
    atomic<int> tid{0};
    Business() = [&] {
        tid = CurrentThreadId();
        Tavix::Stop();
        while (!release)
        {
            this_thread::sleep_for(chrono::milliseconds(1));
        }
    };
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_EQ(0, logger->Count(Gbk::BusinessFinished));
    bool warned = false;
    for (const LogEntry& e : logger->Entries())
    {
        warned = warned || (e.kind == LogEntry::Warning && e.text.find("Tavix.BusinessWait") != string::npos);
    }
    EXPECT_TRUE(warned);
    release = true;
    EXPECT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
    EXPECT_TRUE(WaitForThreadEnd(tid)) << "the business thread did not end";
}

}

namespace
{

// Stops the kernel from a dispatch and says what IsRunning answers right after: the run
// cannot end before the dispatch returns.
class StoppingNamedI : public ::Test::Named
{
public:
    virtual string name(const Ice::Current&)
    {
        Tavix::Stop();
        return Tavix::Instance()->IsRunning() ? "running" : "not running";
    }
};

TEST_F(Kernel, IsRunningStaysTrueFromTheShutdownUntilTheRunHasEnded)
{
    Create();
    string answer;
    Business() = [&] {
        Tavix::TavixApplication* const a = Tavix::Instance();
        const Ice::ObjectPrx proxy = a->AddServantAndGetProxy(new StoppingNamedI, "Own", "s", anyPort);
        answer = ::Test::NamedPrx::uncheckedCast(proxy->ice_invocationTimeout(20000))->name();
    };
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_EQ("running", answer);
}

#ifndef _WIN32
// Arms failNextThread at the start-up milestone: the kernel's business thread is the only
// thread a run creates after it, so the run fails there.
class ArmingLogger : public CaptureLogger
{
public:
    virtual void print(const string& message)
    {
        CaptureLogger::print(message);
        if (message == Gbk::KernelStarted && !armed_.exchange(true))
        {
            failNextThread = true;
        }
    }

private:
    atomic<bool> armed_{false};
};

TEST_F(Kernel, AStartRetriedAfterARunThatFailedIsAFirstStart)
{
    IceUtil::Handle<ArmingLogger> arming = new ArmingLogger;
    Ice::setProcessLogger(arming);
    logger = arming;
    Tavix::TavixApplication* app = Create();
    Business() = [] { ADD_FAILURE() << "business code ran in the failed run"; };
    EXPECT_FALSE(StartWithin(RunBusiness));
    EXPECT_NE(string::npos, logger->Errors().find("ThreadSyscallException")) << logger->Errors();
    EXPECT_EQ(app, Tavix::Instance());
    EXPECT_FALSE(app->IsRunning());

    bool added = false;
    bool found = false;
    bool addedAgain = false;
    RunThenStop([&](Tavix::TavixApplication* a) {
        added = a->AddServant(new NamedI("n"), "Retried", "n", anyPort);
        found = a->HasServant("Retried", "n");
        addedAgain = a->AddServant(new NamedI("m"), "Retried", "m", "");
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_TRUE(added);
    EXPECT_TRUE(found);
    EXPECT_TRUE(addedAgain);
    EXPECT_EQ(nullptr, Tavix::Instance());
}
#endif

TEST_F(Kernel, OwnErrorsGoToTheCommunicatorsLogger)
{
    const string logFile = dir.Path() + "/ice.log";
    config = dir.Write("app.cfg", "Ice.LogFile=" + logFile + "\n");
    Create();
    Business() = [] { throw runtime_error("boom in business"); };
    EXPECT_FALSE(StartWithin(RunBusiness));

    ifstream in(logFile);
    stringstream file;
    file << in.rdbuf();
    EXPECT_NE(string::npos, file.str().find("business code raised an exception: boom in business")) << file.str();
    EXPECT_EQ("", logger->Errors());
    // The milestones stay on the process logger.
    ExpectEachOnce({Gbk::KernelStarted, Gbk::BusinessStarting, Gbk::KernelExiting, Gbk::ResourcesReleased});
}

// Signals are POSIX's; on Windows Ctrl+C comes from the console (checked under Wine by a driver).
#ifndef _WIN32
// A plug-in that Ice initializes while the communicator comes up: the kernel's signal
// handler is in place, its run not yet begun. It sends the test's signal there and waits
// until the handler has dealt with it.
atomic<int> startUpSignal{0};
atomic<bool> startUpSignalTaken{false};

class SignalAtStartUp : public Ice::Plugin
{
public:
    virtual void initialize()
    {
        // Twice: once the handler has taken the second, it has finished with the first.
        startUpSignalTaken = SignalTaken(getpid(), startUpSignal) && SignalTaken(getpid(), startUpSignal);
    }
    virtual void destroy() {}
};

Ice::Plugin*
CreateSignalAtStartUp(const Ice::CommunicatorPtr&, const string&, const Ice::StringSeq&)
{
    return new SignalAtStartUp;
}

struct StartUpSignal
{
    const char* name;
    int signal;
    const char* configText;
    bool endsTheRun;
};

class KernelStartUpSignal : public Kernel, public testing::WithParamInterface<StartUpSignal>
{
};

TEST_P(KernelStartUpSignal, IsActedOnWhenTheRunBegins)
{
    const StartUpSignal& c = GetParam();
    config = dir.Write("app.cfg", c.configText);
    startUpSignal = c.signal;
    Ice::registerPluginFactory("SignalAtStartUp", CreateSignalAtStartUp, true);
    Create();
    bool ranOn = false;
    bool added = false;
    Business() = [&] {
        Tavix::TavixApplication* const a = Tavix::Instance();
        if (c.endsTheRun)
        {
            // Bounded: a dropped signal fails the test and the kernel is stopped here.
            for (int i = 0; i < 2000 && a->IsRunning(); ++i)
            {
                this_thread::sleep_for(chrono::milliseconds(5));
            }
            ranOn = a->IsRunning();
            if (ranOn)
            {
                Tavix::Stop();
            }
            return;
        }
        try
        {
            added = a->AddServant(new NamedI("n"), "Kept", "n", anyPort);
        }
        catch (const Ice::Exception&)
        {
        }
        Tavix::Stop();
    };
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_TRUE(startUpSignalTaken) << "the signal handler did not take the signal";
    EXPECT_FALSE(ranOn) << "the signal was dropped";
    EXPECT_EQ(!c.endsTheRun, added);
    ExpectEachOnce({Gbk::KernelStarted, Gbk::KernelExiting, Gbk::ResourcesReleased});
}

INSTANTIATE_TEST_SUITE_P(Signals, KernelStartUpSignal,
                         testing::Values(StartUpSignal{"Sigint", SIGINT, "", true},
                                         StartUpSignal{"Sigterm", SIGTERM, "", true},
                                         StartUpSignal{"Sighup", SIGHUP, "", true},
                                         StartUpSignal{"SighupWithNohup", SIGHUP, "Ice.Nohup=1\n", false}),
                         [](const testing::TestParamInfo<StartUpSignal>& info) { return info.param.name; });
#endif

}

namespace
{

struct CommandLine
{
    const char* name;
    const char* fileText;     // app.cfg
    const char* layeredText;  // a file given with --Ice.Config, when not null
    vector<const char*> args; // after argv[0]
    const char* key;
    const char* expected;
};

class KernelCommandLine : public Kernel, public testing::WithParamInterface<CommandLine>
{
};

TEST_P(KernelCommandLine, TavixOptionsAreReadIntoTheProperties)
{
    const CommandLine& c = GetParam();
    config = dir.Write("app.cfg", c.fileText);
    vector<string> argv = {"host"};
    if (c.layeredText)
    {
        argv.push_back("--Ice.Config=" + dir.Write("layered.cfg", c.layeredText));
    }
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    args = Argv(argv);
    Create();
    string value = "unset";
    RunThenStop([&](Tavix::TavixApplication* a) { value = a->GetProperty(c.key); });
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_EQ(c.expected, value);
}

INSTANTIATE_TEST_SUITE_P(
    Options, KernelCommandLine,
    testing::Values(
        CommandLine{
            "OverTheFile", "Tavix.BusinessWait=7\n", nullptr, {"--Tavix.BusinessWait=9"}, "Tavix.BusinessWait", "9"},
        CommandLine{
            "OverALayeredFile", "", "Tavix.ReadyAdapters=A\n", {"--Tavix.ReadyAdapters=B"}, "Tavix.ReadyAdapters", "B"},
        // Only the kernel's own prefix: other options stay the host's business.
        CommandLine{"OtherPrefixesAreNotRead",
                    "Hello.Endpoints=file\n",
                    nullptr,
                    {"--Hello.Endpoints=argv"},
                    "Hello.Endpoints",
                    "file"}),
    [](const testing::TestParamInfo<CommandLine>& info) { return info.param.name; });

// The lines of the Tavix trace category in an Ice.LogFile, without Ice's prefix.
vector<string>
TraceLines(const string& logFile)
{
    ifstream in(logFile);
    vector<string> lines;
    const string marker = " Tavix: ";
    for (string line; getline(in, line);)
    {
        const string::size_type p = line.find(marker);
        if (p != string::npos)
        {
            lines.push_back(line.substr(p + marker.size()));
        }
    }
    return lines;
}

struct Traced
{
    const char* name;
    const char* option;   // on the command line
    bool throws;          // the business function throws instead of returning
    vector<string> lines; // patterns (std::regex), in order
};

class KernelTrace : public Kernel, public testing::WithParamInterface<Traced>
{
};

TEST_P(KernelTrace, TheLifecycleInTheCommunicatorsLogFile)
{
    const Traced& c = GetParam();
    const string logFile = dir.Path() + "/ice.log";
    config = dir.Write("app.cfg", "Ice.LogFile=" + logFile + "\n");
    args = *c.option ? Argv{"host", c.option} : Argv{"host"};
    Create();
    Business() = [&] {
        Tavix::Instance()->AddServant(new NamedI("t"), "Traced", "t", anyPort);
        if (c.throws)
        {
            throw runtime_error("traced failure");
        }
    };
    thread stopper;
    if (!c.throws)
    {
        stopper = SignalSafeThread([&] {
            // Bounded; a wait that fails still stops the kernel, and the lines show why.
            EXPECT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
            for (int i = 0; i < 2000 && *c.option && TraceLines(logFile).size() < 4; ++i)
            {
                this_thread::sleep_for(chrono::milliseconds(5));
            }
            Tavix::Stop();
        });
    }
    EXPECT_EQ(!c.throws, StartWithin(RunBusiness));
    if (stopper.joinable())
    {
        stopper.join();
    }

    const vector<string> lines = TraceLines(logFile);
    ASSERT_EQ(c.lines.size(), lines.size()) << testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // The path goes in literally: a Windows one holds backslashes.
        const string literalConfig = regex_replace(config, regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        string pattern = c.lines[i];
        const string::size_type at = pattern.find("CONFIG");
        if (at != string::npos)
        {
            pattern.replace(at, 6, literalConfig);
        }
        EXPECT_TRUE(regex_match(lines[i], regex(pattern)))
            << "line " << i << ": " << lines[i] << "\nexpected " << pattern;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KernelTrace,
    testing::Values(Traced{"Returns",
                           "--Tavix.Trace.Lifecycle=1",
                           false,
                           {"configuration from CONFIG",
                            "adapter Traced active, published endpoints tcp -h 127\\.0\\.0\\.1 -p [1-9][0-9]* -t 60000",
                            "business function returned", "ready [0-9]+ ms after Start", "shutdown begins: Stop",
                            "run ended with status 0"}},
                    // An option without a value is set, as Ice reads one: the run traces.
                    Traced{"OptionWithoutAValue",
                           "--Tavix.Trace.Lifecycle",
                           false,
                           {"configuration from CONFIG", "adapter Traced active, published endpoints .*",
                            "business function returned", "ready [0-9]+ ms after Start", "shutdown begins: Stop",
                            "run ended with status 0"}},
                    Traced{"Throws",
                           "--Tavix.Trace.Lifecycle=1",
                           true,
                           {"configuration from CONFIG", "adapter Traced active, published endpoints .*",
                            "business function raised an exception", "shutdown begins: business failure",
                            "run ended with status 1"}},
                    Traced{"NotAskedFor", "", false, {}}),
    [](const testing::TestParamInfo<Traced>& info) { return info.param.name; });

}

namespace
{

// A process logger that answers each warning and error by calling back into the library, as
// a host's logger that reports to its own monitoring might.
class CallingBackLogger : public CaptureLogger
{
public:
    virtual void warning(const string& message)
    {
        CaptureLogger::warning(message);
        CallBack();
    }
    virtual void error(const string& message)
    {
        CaptureLogger::error(message);
        CallBack();
    }

private:
    void CallBack()
    {
        if (Tavix::TavixApplication* app = Tavix::Instance())
        {
            app->IsRunning();
            app->GetProperty("Test.Marker");
        }
        try
        {
            Tavix::Stop();
        }
        catch (const IceUtil::NullHandleException&)
        {
            // before the run has a communicator: Stop has nothing to stop
        }
    }
};

atomic<bool> releaseBusiness{false};

}

// Every warning and error the library gives on the way: Ice's for Ice.Nohup (read while the
// run comes up), the settings' own, the business function's failure and the wait for a
// function that outlives the run. None may be given with a lock held.
TEST(KernelLocks, ALoggerThatCallsBackIntoTheLibraryFromAnyWarningFinishes)
{
    CaptureLoggerPtr logger = new CallingBackLogger;
    Ice::setProcessLogger(logger);
    Argv args{"host", "--Ice.Nohup=abc", "--Tavix.Unknwn=1", "--Tavix.BusinessWait=0", "--Ice.Default.Host=127.0.0.1"};
    char noFile[] = "";
    ASSERT_TRUE(Tavix::CreateApplication(args.argc(), args.argv(), noFile));
    Business() = [] {
        Tavix::Stop();
        // Held until the run has ended, so that Start waits for it and warns.
        for (int i = 0; i < 2000 && !releaseBusiness; ++i)
        {
            this_thread::sleep_for(chrono::milliseconds(5));
        }
        throw runtime_error("late failure");
    };
    StartWithin(&RunBusiness, chrono::seconds(30));
    releaseBusiness = true;
    // The function's failure after the run is logged too: waited for, so the process outlives it.
    for (int i = 0; i < 2000 && logger->Errors().find("late failure") == string::npos; ++i)
    {
        this_thread::sleep_for(chrono::milliseconds(5));
    }
    EXPECT_NE(string::npos, logger->Errors().find("late failure"));
    const string warnings = [&] {
        string all;
        for (const LogEntry& e : logger->Entries())
        {
            all += e.kind == LogEntry::Warning ? e.text + "\n" : "";
        }
        return all;
    }();
    EXPECT_NE(string::npos, warnings.find("Tavix.Unknwn")) << warnings;
    // Ice's runner warns of Ice.Nohup; the library reads it as Ice does, and never again.
    const size_t nohup = warnings.find("Ice.Nohup");
    EXPECT_NE(string::npos, nohup) << warnings;
    EXPECT_EQ(string::npos, warnings.find("Ice.Nohup", nohup + 1)) << warnings;
    EXPECT_NE(string::npos, warnings.find("business code still running")) << warnings;
}

namespace
{

// A process logger that answers each error by stopping the server, and returns only once the
// run is over (a slow sink, say): whatever the run does meanwhile, the failure it logs must
// not be lost.
class StoppingLogger : public CaptureLogger
{
public:
    virtual void error(const string& message)
    {
        CaptureLogger::error(message);
        Tavix::TavixApplication* const app = Tavix::Instance();
        try
        {
            Tavix::Stop();
        }
        catch (const IceUtil::NullHandleException&)
        {
            return; // before the run has a communicator: Stop has nothing to stop
        }
        for (int i = 0; i < 2000 && app && app->IsRunning(); ++i)
        {
            this_thread::sleep_for(chrono::milliseconds(5));
        }
    }
};

struct FailedRun
{
    const char* name;
    vector<string> args;
    bool throws; // the business function raises
};

class KernelFailure : public testing::TestWithParam<FailedRun>
{
};

}

// A failure is the run's before it is logged: a host whose logger answers the error with Stop
// still sees Start return false, and the run end with a failure status.
TEST_P(KernelFailure, StaysAFailureWhenTheLoggerStopsTheRunOnItsError)
{
    CaptureLoggerPtr logger = new StoppingLogger;
    Ice::setProcessLogger(logger);
    vector<string> argv = {"host", "--Tavix.Trace.Lifecycle=1", "--Ice.Default.Host=127.0.0.1"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    Argv args(argv);
    char noFile[] = "";
    ASSERT_TRUE(Tavix::CreateApplication(args.argc(), args.argv(), noFile));
    if (GetParam().throws)
    {
        Business() = [] { throw runtime_error("business failed"); };
    }
    else
    {
        Business() = [] {};
    }
    EXPECT_FALSE(StartWithin(&RunBusiness, chrono::seconds(30)));
    vector<string> ends;
    for (const LogEntry& e : logger->Entries())
    {
        if (e.kind == LogEntry::Trace && e.text.find("Tavix: run ended") == 0)
        {
            ends.push_back(e.text);
        }
    }
    EXPECT_EQ(vector<string>{"Tavix: run ended with status 1"}, ends);
    EXPECT_NE(string::npos, logger->Errors().find(GetParam().throws ? "business failed" : "Tavix.StartTimeout"))
        << logger->Errors();
}

INSTANTIATE_TEST_SUITE_P(Failures, KernelFailure,
                         testing::Values(FailedRun{"NotReadyWithinTheStartTimeout",
                                                   {"--Tavix.StartTimeout=1", "--Tavix.ReadyAdapters=Never"},
                                                   false},
                                         FailedRun{"BusinessFunctionRaises", {}, true}),
                         [](const testing::TestParamInfo<FailedRun>& info) { return info.param.name; });
