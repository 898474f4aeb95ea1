// Start-up and teardown races: signals right after exec, Stop at the edges of a run, from
// several threads and from a servant, and business code that outlives the kernel.

#include "InProcess.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <map>
#include <random>
#include <thread>

using namespace std;
using namespace TavixTest;

namespace
{

TEST(StartupRace, SigtermSoonAfterExecEndsTheProcessInADefinedWay)
{
    const unsigned seed = random_device()();
    mt19937 random(seed);
    SCOPED_TRACE("seed " + to_string(seed));
    map<int, int> statuses;
    const int iterations = 40;
    for (int i = 0; i < iterations; ++i)
    {
        Rel::ServerProcess server;
        // The random point in the start-up: not a wait for anything.
        this_thread::sleep_for(chrono::microseconds(uniform_int_distribution<int>(0, 50000)(random)));
        server.Process().Signal(SIGTERM);
        int status = -1;
        ASSERT_TRUE(server.Process().Wait(&status, chrono::seconds(20)))
            << "iteration " << i << ": no exit after SIGTERM\n"
            << server.Process().Describe();
        ++statuses[status];
        const string err = server.Process().Stderr();
        EXPECT_EQ("", Rel::Report(err)) << server.Process().Describe();
        for (const string* m : {&Gbk::KernelStarted, &Gbk::BusinessStarting, &Gbk::BusinessFinished,
                                &Gbk::KernelExiting, &Gbk::ResourcesReleased})
        {
            EXPECT_GE(1, Rel::CountLines(err, *m)) << server.Process().Describe();
        }
        // Once the kernel has started, the run ends in order; the business function may still
        // be on its way out when the host returns from main, so its last milestone may miss.
        const bool started = Rel::CountLines(err, Gbk::KernelStarted) == 1;
        if (status == 0)
        {
            EXPECT_TRUE(started) << server.Process().Describe();
            for (const string* m : {&Gbk::BusinessStarting, &Gbk::KernelExiting, &Gbk::ResourcesReleased})
            {
                EXPECT_EQ(1, Rel::CountLines(err, *m)) << server.Process().Describe();
            }
            // A shutdown during the adapter's creation makes Ice raise in the business function:
            // that is the end that was asked for, a warning and not a failed run.
            EXPECT_EQ(string::npos, err.find("business code raised")) << server.Process().Describe();
        }
        else if (status == -SIGTERM)
        {
            // Before Ice's handler was in place the signal's default action ended the process.
            EXPECT_FALSE(started) << server.Process().Describe();
        }
        else if (status != 0)
        {
            ADD_FAILURE() << "iteration " << i << ": status " << status << "\n" << server.Process().Describe();
        }
    }
    cout << "figure: startup-sigterm iterations=" << iterations;
    for (const auto& s : statuses)
    {
        cout << " status[" << s.first << "]=" << s.second;
    }
    cout << endl;
}

}

namespace
{

class KernelRace : public Rel::InProcess
{
};

TEST_F(KernelRace, StopHammeredThroughWholeRunsNeverFailsOtherwise)
{
    // A thread calls Stop without pause from before Start until the run is over, so that
    // Stop meets the start and the end of the run; several runs in one process.
    const int runs = 10;
    long beforeUp = 0;
    long accepted = 0;
    for (int r = 0; r < runs; ++r)
    {
        Create();
        Business() = [] {};
        atomic<bool> started{false};
        thread hammer = SignalSafeThread([&] {
            bool seenAccepted = false;
            for (long i = 0; i < 50000000; ++i)
            {
                try
                {
                    if (!Tavix::Stop())
                    {
                        if (seenAccepted || started)
                        {
                            return; // the run is over
                        }
                        continue; // not created yet: cannot happen here, but harmless
                    }
                    seenAccepted = true;
                    ++accepted;
                }
                catch (const IceUtil::NullHandleException&)
                {
                    ++beforeUp; // documented: the communicator is not up yet
                }
                catch (const exception& ex)
                {
                    ADD_FAILURE() << "Stop raised " << ex.what();
                    return;
                }
            }
            ADD_FAILURE() << "the run did not end";
        });
        EXPECT_TRUE(StartWithin(RunBusiness));
        started = true;
        hammer.join();
        EXPECT_EQ(nullptr, Tavix::Instance());
    }
    EXPECT_EQ(runs, logger->Count(Gbk::KernelStarted));
    EXPECT_EQ(runs, logger->Count(Gbk::KernelExiting));
    EXPECT_EQ(runs, logger->Count(Gbk::ResourcesReleased));
    cout << "figure: stop-hammer runs=" << runs << " before-up=" << beforeUp << " accepted=" << accepted << endl;
}

TEST_F(KernelRace, StopFromFourThreadsAtOnce)
{
    Create();
    atomic<int> accepted{0};
    Business() = [&] {
        atomic<int> ready{0};
        vector<thread> threads;
        for (int i = 0; i < 4; ++i)
        {
            threads.emplace_back([&] {
                ++ready;
                for (int spin = 0; ready < 4 && spin < 100000000; ++spin)
                {
                }
                accepted += Tavix::Stop();
            });
        }
        for (thread& t : threads)
        {
            t.join();
        }
    };
    EXPECT_TRUE(StartWithin(RunBusiness));
    // The business function (and its threads) may still be ending when Start returns.
    ASSERT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
    // Every Stop that came while the run was there was taken; one that a slow thread made
    // after the run had ended finds no application and returns false. One orderly end.
    EXPECT_GE(accepted, 1);
    EXPECT_LE(accepted, 4);
    ExpectMilestonesOnce();
}

TEST_F(KernelRace, StopFromInsideAServant)
{
    Create();
    Rel::CounterIPtr servant = new Rel::CounterI;
    Ice::CommunicatorHolder client(Rel::MakeClient());
    atomic<bool> answered{false};
    Business() = [&] {
        const Ice::ObjectPrx proxy =
            Tavix::Instance()->AddServantAndGetProxy(servant, "Rel", "counter", "tcp -h 127.0.0.1 -p 0");
        const Rel::CounterPrx counter = Rel::CounterPrx::uncheckedCast(client->stringToProxy(proxy->ice_toString()));
        EXPECT_EQ(2, counter->echo(1));
        counter->stop(); // the reply comes back before the run ends
        answered = true;
    };
    EXPECT_TRUE(StartWithin(RunBusiness));
    ASSERT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
    EXPECT_TRUE(answered);
    EXPECT_TRUE(servant->stopped);
    ExpectMilestonesOnce();
}

TEST_F(KernelRace, BusinessCodeStillCallingWhenTheKernelEnds)
{
    // Several runs: the business function calls every operation in a loop, through the end
    // of the run and past it. Ice may refuse a call while the run ends; nothing else happens.
    const int runs = 3;
    for (int r = 0; r < runs; ++r)
    {
        Tavix::TavixApplication* app = Create();
        atomic<long> calls{0};
        atomic<long> refused{0};
        atomic<long> afterEnd{0};
        atomic<bool> done{false};
        Business() = [&] {
            long pastEnd = 0;
            for (long i = 0; i < 1000000 && pastEnd < 200; ++i)
            {
                const bool running = app->IsRunning();
                try
                {
                    app->SetProperty("Rel.Key", to_string(i));
                    app->GetProperty("Rel.Key");
                    const string id = "id-" + to_string(i);
                    const bool added = app->AddServant(new Rel::CounterI, "Busy", id, "tcp -h 127.0.0.1 -p 0");
                    if (added && !app->HasServant("Busy", id) && app->IsRunning())
                    {
                        ADD_FAILURE() << "a servant the registry took is not found while running";
                    }
                    app->GetProxy("x:tcp -h 127.0.0.1 -p 1", 1);
                    if (!running)
                    {
                        EXPECT_FALSE(added);
                        EXPECT_EQ("", app->GetProperty("Rel.Key"));
                    }
                }
                catch (const Ice::LocalException&)
                {
                    ++refused;
                }
                ++calls;
                if (!running)
                {
                    ++pastEnd;
                }
                if (i == 300)
                {
                    Tavix::Stop();
                }
            }
            afterEnd = pastEnd;
            done = true;
        };
        EXPECT_TRUE(StartWithin(RunBusiness));
        ASSERT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
        for (int i = 0; i < 4000 && !done; ++i)
        {
            this_thread::sleep_for(chrono::milliseconds(5));
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(200, afterEnd);
        cout << "figure: business-outliving run=" << r << " calls=" << calls << " refused=" << refused << endl;
        // The next run's milestone count starts from here.
        logger = InstallCaptureLogger();
    }
}

}

namespace
{

class KernelEnd : public Rel::InProcess
{
};

TEST_F(KernelEnd, BusinessCodeThatReachesInstanceAfterTheEndStillFindsItsApplication)
{
    // The shape of a shutdown that comes before the business function's first line: the
    // business function asks for the application only once Start has returned.
    // Start does not wait for the business function, which waits for Start to return.
    Tavix::TavixApplication* const app = Create("Tavix.BusinessWait=0\n");
    atomic<bool> startReturned{false};
    atomic<bool> done{false};
    Tavix::TavixApplication* seen = nullptr;
    bool added = true;
    Business() = [&] {
        for (int i = 0; i < 4000 && !startReturned; ++i)
        {
            this_thread::sleep_for(chrono::milliseconds(5));
        }
        seen = Tavix::Instance();
        added = seen && seen->AddServant(new Rel::CounterI, "Late", "late", "tcp -h 127.0.0.1 -p 0");
        done = true;
    };
    thread stopper = SignalSafeThread([&] {
        // A failed wait still stops the kernel: the test reports instead of hanging.
        EXPECT_TRUE(logger->WaitFor(Gbk::BusinessStarting));
        Tavix::Stop();
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
    startReturned = true;
    stopper.join();
    ASSERT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
    EXPECT_TRUE(done);
    EXPECT_EQ(app, seen);
    EXPECT_FALSE(added);                   // the kernel is not running: a neutral answer
    EXPECT_EQ(nullptr, Tavix::Instance()); // elsewhere the run is over
}

}
