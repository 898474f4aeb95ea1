// The scenario server under load and while it shuts down with calls in flight: every call
// is answered right or fails with a connection error, and the server ran exactly the calls
// that its clients saw answered.

#include "Kernel.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

using namespace std;
using namespace TavixTest;

namespace
{

long
ResidentKb(pid_t pid)
{
    ifstream in("/proc/" + to_string(pid) + "/status");
    for (string line; getline(in, line);)
    {
        if (line.rfind("VmRSS:", 0) == 0)
        {
            return atol(line.c_str() + 6);
        }
    }
    return -1;
}

// One client per connection, so that eight clients are eight connections.
Rel::CounterPrx
ClientProxy(const Ice::CommunicatorPtr& communicator, const string& proxy, int client)
{
    return Rel::CounterPrx::uncheckedCast(
        communicator->stringToProxy(proxy)->ice_connectionId("client-" + to_string(client)));
}

TEST(Load, EightClientsAreAllAnsweredAndTheServerDoesNotGrow)
{
    Rel::ServerProcess::Options options;
    Rel::ServerProcess server(options);
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    Ice::CommunicatorHolder client(Rel::MakeClient());

    const int clients = 8;
    const int callsPerHalf = 2500;
    atomic<long> answered{0};
    atomic<long> wrong{0};
    atomic<long> failed{0};
    auto half = [&](int base) {
        vector<thread> threads;
        for (int c = 0; c < clients; ++c)
        {
            threads.emplace_back([&, c] {
                const Rel::CounterPrx counter = ClientProxy(client.communicator(), server.Proxy(), c);
                for (int i = 0; i < callsPerHalf; ++i)
                {
                    const int n = base + c * callsPerHalf + i;
                    try
                    {
                        (counter->echo(n) == n + 1 ? answered : wrong)++;
                    }
                    catch (const Ice::Exception& ex)
                    {
                        if (failed++ == 0)
                        {
                            ADD_FAILURE() << ex;
                        }
                    }
                }
            });
        }
        for (thread& t : threads)
        {
            t.join();
        }
    };

    half(0);
    const long firstHalfKb = ResidentKb(server.Process().Pid());
    half(clients * callsPerHalf);
    const long secondHalfKb = ResidentKb(server.Process().Pid());

    const long total = 2L * clients * callsPerHalf;
    EXPECT_EQ(total, answered);
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(0, failed);
    EXPECT_EQ(total, ClientProxy(client.communicator(), server.Proxy(), 0)->dispatched());
    // The first half has brought the thread pools, buffers and connections to their size; a
    // leak of even a few hundred bytes a call would add megabytes over 20,000 calls. The
    // margin covers allocator and page granularity. Under a sanitizer the figure holds the
    // sanitizer's quarantine, shadow and history, which grow by design; there LeakSanitizer
    // checks the server's heap at its exit instead.
    ASSERT_GT(firstHalfKb, 0);
    if (!Rel::sanitized)
    {
        EXPECT_LE(secondHalfKb, firstHalfKb + 4096)
            << "resident kB after the first half " << firstHalfKb << ", after the second " << secondHalfKb;
    }
    cout << "figure: load calls=" << total << " clients=" << clients << " rss_kb=" << firstHalfKb << "->"
         << secondHalfKb << endl;

    server.Process().Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);
    EXPECT_EQ(total, server.Dispatched());
}

struct Ending
{
    const char* name;
    int signal; // 0: Stop from a servant
};

class ShutdownUnderLoad : public testing::TestWithParam<Ending>
{
};

TEST_P(ShutdownUnderLoad, NothingIsLostNothingRunsTwice)
{
    Rel::ServerProcess server;
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    Ice::CommunicatorHolder client(Rel::MakeClient());

    const unsigned seed = random_device()();
    mt19937 random(seed);
    const long endAfter = uniform_int_distribution<long>(50, 4000)(random);
    SCOPED_TRACE("seed " + to_string(seed) + ", ending after " + to_string(endAfter) + " answers");

    const int clients = 8;
    const int maxCalls = 100000; // per client; the ending comes long before
    atomic<long> answered{0};
    atomic<long> wrong{0};
    vector<string> failures(clients);
    vector<thread> threads;
    for (int c = 0; c < clients; ++c)
    {
        threads.emplace_back([&, c] {
            const Rel::CounterPrx counter = ClientProxy(client.communicator(), server.Proxy(), c);
            for (int i = 0; i < maxCalls; ++i)
            {
                try
                {
                    (counter->echo(i) == i + 1 ? answered : wrong)++;
                }
                catch (const Ice::LocalException& ex)
                {
                    if (!Rel::IsConnectionFailure(ex))
                    {
                        failures[c] = ex.ice_id();
                    }
                    return;
                }
                catch (const Ice::Exception& ex)
                {
                    failures[c] = ex.ice_id();
                    return;
                }
            }
            failures[c] = "no ending seen";
        });
    }

    for (int i = 0; i < 60000 && answered < endAfter; ++i)
    {
        this_thread::sleep_for(chrono::microseconds(500));
    }
    if (GetParam().signal)
    {
        server.Process().Signal(GetParam().signal);
    }
    else
    {
        try
        {
            ClientProxy(client.communicator(), server.Proxy(), clients)->stop();
        }
        catch (const Ice::LocalException& ex)
        {
            EXPECT_TRUE(Rel::IsConnectionFailure(ex)) << ex;
        }
    }
    for (thread& t : threads)
    {
        t.join();
    }

    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);
    for (int c = 0; c < clients; ++c)
    {
        EXPECT_EQ("", failures[c]) << "client " << c;
    }
    EXPECT_EQ(0, wrong);
    EXPECT_GE(answered, endAfter);
    EXPECT_EQ(answered.load(), server.Dispatched());
    cout << "figure: shutdown " << GetParam().name << " answered=" << answered << " dispatched=" << server.Dispatched()
         << endl;
}

INSTANTIATE_TEST_SUITE_P(Endings, ShutdownUnderLoad,
                         testing::Values(Ending{"Sigterm", SIGTERM}, Ending{"Sigint", SIGINT},
                                         Ending{"StopFromAServant", 0}),
                         [](const testing::TestParamInfo<Ending>& info) { return info.param.name; });

TEST(Drain, ASecondSigtermChangesNothing)
{
    Rel::ServerProcess server;
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    Ice::CommunicatorHolder client(Rel::MakeClient());
    const Rel::CounterPrx counter = ClientProxy(client.communicator(), server.Proxy(), 0);

    // A call with seconds left to run: both signals come while it is being drained.
    const Ice::AsyncResultPtr slow = counter->begin_slow(1000, 41);
    ASSERT_TRUE(server.Process().WaitForStdout("slow 41 started")) << server.Process().Describe();
    server.Process().Signal(SIGTERM);
    server.Process().Signal(SIGTERM);
    EXPECT_FALSE(slow->isCompleted());

    EXPECT_EQ(42, counter->end_slow(slow));
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);
    EXPECT_EQ(1, server.Dispatched());
}

TEST(Nohup, SighupLeavesTheServerServing)
{
    Rel::ServerProcess::Options options;
    options.configText = "Ice.Nohup=1\n";
    Rel::ServerProcess server(options);
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();

    // Ice's signal thread takes one signal at a time: once it has taken the second SIGHUP,
    // it has finished with the first.
    ASSERT_TRUE(SignalTaken(server.Process().Pid(), SIGHUP));
    ASSERT_TRUE(SignalTaken(server.Process().Pid(), SIGHUP));

    // A new client on a new connection is still served.
    Ice::CommunicatorHolder client(Rel::MakeClient());
    EXPECT_EQ(8, ClientProxy(client.communicator(), server.Proxy(), 0)->echo(7));

    server.Process().Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);
}

TEST(Nohup, WithoutItSighupEndsTheRunLikeSigterm)
{
    Rel::ServerProcess server;
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    server.Process().Signal(SIGHUP);
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);
}

}
