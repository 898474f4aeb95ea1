// The kernel's life as a host sees it: milestones on the process logger, the ways a run
// ends, and what the entry points do before, during and after a run.

#include "Kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#ifndef _WIN32
#include <unistd.h>
#endif

using namespace std;
using namespace TavixTest;

namespace
{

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
    EXPECT_FALSE(Tavix::Start(RunBusiness));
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
    EXPECT_TRUE(Tavix::Start(RunBusiness));
    EXPECT_EQ("loaded", marker);
}

TEST_F(Kernel, StopBeforeStartRaisesNullHandle)
{
    Create();
    EXPECT_THROW(Tavix::Stop(), IceUtil::NullHandleException);
    // The application is still usable.
    RunThenStop([](Tavix::TavixApplication*) {});
    EXPECT_TRUE(Tavix::Start(RunBusiness));
}

TEST_F(Kernel, BusinessCodeThatStopsTheKernel)
{
    Create();
    RunThenStop([](Tavix::TavixApplication* app) { EXPECT_TRUE(app->IsRunning()); });
    EXPECT_TRUE(Tavix::Start(RunBusiness));

    // The release comes before Start returns; the business thread's last word may come
    // before or after the kernel's.
    vector<string> atReturn = logger->Prints();
    atReturn.erase(remove(atReturn.begin(), atReturn.end(), Gbk::BusinessFinished), atReturn.end());
    const vector<string> expected = {Gbk::KernelStarted, Gbk::BusinessStarting, Gbk::KernelExiting,
                                     Gbk::ResourcesReleased};
    EXPECT_EQ(expected, atReturn);
    ASSERT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
    ExpectEachOnce({Gbk::KernelStarted, Gbk::BusinessStarting, Gbk::BusinessFinished, Gbk::KernelExiting,
                    Gbk::ResourcesReleased});
    EXPECT_EQ(5u, logger->Prints().size());
    EXPECT_EQ("", logger->Errors());
}

TEST_F(Kernel, NullBusinessCodeRunsUntilStopped)
{
    Create();
    thread stopper = SignalSafeThread([&] {
        ASSERT_TRUE(logger->WaitFor(Gbk::NoBusinessCode));
        Tavix::Stop();
    });
    EXPECT_TRUE(Tavix::Start(nullptr));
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
        ASSERT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
        runningAfterReturn = app->IsRunning();
        exitsBeforeStop = logger->Count(Gbk::KernelExiting);
        EXPECT_TRUE(Tavix::Stop());
    });
    EXPECT_TRUE(Tavix::Start(RunBusiness));
    stopper.join();
    EXPECT_TRUE(runningAfterReturn);
    EXPECT_EQ(0, exitsBeforeStop);
    ExpectEachOnce({Gbk::KernelExiting, Gbk::ResourcesReleased});
}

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
    EXPECT_TRUE(Tavix::Start(RunBusiness));
    ExpectEachOnce({Gbk::KernelStarted, Gbk::KernelExiting, Gbk::ResourcesReleased});
    EXPECT_EQ(nullptr, Tavix::Instance());
}

INSTANTIATE_TEST_SUITE_P(Signals, KernelSignal, testing::Values(SIGINT, SIGTERM));
#endif

struct MissingConfig
{
    const char* name;
    bool giveConfigFile;     // pass a missing file as configFile
    const char* extraArg;    // or name one in argv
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

    EXPECT_FALSE(Tavix::Start(RunBusiness));
    EXPECT_EQ(app, Tavix::Instance());
    EXPECT_FALSE(app->IsRunning());
    EXPECT_EQ(0, logger->Count(Gbk::KernelStarted));
    const string expectedPath = c.giveConfigFile || c.extraArg ? missing : dir.Path() + "/sub/app.cfg";
    EXPECT_NE(string::npos, logger->Errors().find(expectedPath)) << logger->Errors();
}

INSTANTIATE_TEST_SUITE_P(Ways, KernelMissingConfig,
                         testing::Values(MissingConfig{"Given", true, nullptr},
                                         MissingConfig{"Default", false, nullptr},
                                         MissingConfig{"IceConfigOption", true, "--Ice.Config="}),
                         [](const testing::TestParamInfo<MissingConfig>& info) { return info.param.name; });

struct Thrown
{
    const char* name;
    function<void()> raise;
    const char* logged;
};

class KernelBusinessThrows : public Kernel, public testing::WithParamInterface<Thrown>
{
};

TEST_P(KernelBusinessThrows, TheRunEndsInOrderAndStartFails)
{
    Create();
    Business() = GetParam().raise;
    EXPECT_FALSE(Tavix::Start(RunBusiness));
    EXPECT_NE(string::npos, logger->Errors().find(GetParam().logged)) << logger->Errors();
    EXPECT_EQ(0, logger->Count(Gbk::BusinessFinished));
    ExpectEachOnce({Gbk::KernelStarted, Gbk::BusinessStarting, Gbk::KernelExiting, Gbk::ResourcesReleased});
    EXPECT_LT(Position(Gbk::KernelExiting), Position(Gbk::ResourcesReleased));
    EXPECT_EQ(nullptr, Tavix::Instance());
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, KernelBusinessThrows,
    testing::Values(Thrown{"StdException", [] { throw runtime_error("boom in business"); }, "boom in business"},
                    Thrown{"IceException", [] { throw Ice::ObjectNotExistException(__FILE__, __LINE__); },
                           "ObjectNotExistException"},
                    Thrown{"NotAnException", [] { throw 42; }, "unknown exception"}),
    [](const testing::TestParamInfo<Thrown>& info) { return info.param.name; });

TEST_F(Kernel, ASecondRunInOneProcess)
{
    Tavix::TavixApplication* first = Create();
    RunThenStop([](Tavix::TavixApplication*) {});
    ASSERT_TRUE(Tavix::Start(RunBusiness));

    // The run is over: no application until the next CreateApplication.
    EXPECT_EQ(nullptr, Tavix::Instance());
    EXPECT_FALSE(Tavix::Start(RunBusiness));
    EXPECT_FALSE(Tavix::Stop());

    const string second = dir.Write("second.cfg", "Test.Marker=second\n");
    string secondCopy = second;
    Tavix::TavixApplication* app = Tavix::CreateApplication(args.argc(), args.argv(), &secondCopy[0]);
    ASSERT_NE(nullptr, app);
    EXPECT_EQ(app, Tavix::Instance());
    (void)first; // may or may not be the same address; it must not be the same live object

    string marker;
    RunThenStop([&](Tavix::TavixApplication* a) { marker = a->GetProperty("Test.Marker"); });
    EXPECT_TRUE(Tavix::Start(RunBusiness));
    EXPECT_EQ("second", marker);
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
    EXPECT_TRUE(Tavix::Start(RunBusiness));
}

TEST_F(Kernel, ASecondStartWhileOneBlocksIsRefused)
{
    Create();
    bool second = true;
    RunThenStop([&](Tavix::TavixApplication*) { second = Tavix::Start(RunBusiness); });
    EXPECT_TRUE(Tavix::Start(RunBusiness));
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
    EXPECT_TRUE(Tavix::Start(RunBusiness));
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

TEST_F(Kernel, StartWaitsForBusinessCodeThatIsEndingWithTheRun)
{
    Create();
    // Business code that is still busy when the run ends, as registration is when a signal
    // comes early: the host must not return from main under it.
    Business() = [] {
        Tavix::Stop();
        this_thread::sleep_for(chrono::milliseconds(100));
    };
    EXPECT_TRUE(Tavix::Start(RunBusiness));
    EXPECT_EQ(1, logger->Count(Gbk::BusinessFinished));
    EXPECT_EQ(Gbk::BusinessFinished, logger->Prints().back());
}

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
    EXPECT_TRUE(Tavix::Start(RunBusiness));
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
