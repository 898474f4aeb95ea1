// What an operator uses on a running server, all of it Ice's own and configured only: the
// admin endpoint with its Process and Properties facets, IceMX metrics read by the example's
// script, and the size of the server thread pool.

#include "Scenario.h"

#include <Ice/Process.h>
#include <Ice/PropertiesAdmin.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using namespace std;
using namespace TavixTest;

namespace
{

// The admin endpoint on loopback, on a port from the OS; Ice.Trace.Network says which.
const string adminConfig = "Ice.Admin.Endpoints=tcp -h 127.0.0.1 -p 0\n"
                           "Ice.Admin.InstanceName=rel\n"
                           "Ice.Trace.Network=1\n";

// The admin object's proxy, from the published endpoints that the network trace logs.
string
AdminProxy(const string& stderrText)
{
    const string marker = "published endpoints for object adapter `Ice.Admin':\n";
    const string::size_type p = stderrText.find(marker);
    if (p == string::npos)
    {
        return string();
    }
    const string::size_type start = stderrText.find_first_not_of(' ', p + marker.size());
    const string::size_type end = start == string::npos ? start : stderrText.find('\n', start);
    if (end == string::npos)
    {
        return string(); // the endpoints' line has not all arrived yet
    }
    return "rel/admin:" + stderrText.substr(start, end - start);
}

class Admin : public testing::Test
{
protected:
    void StartServer(const string& moreConfig = "")
    {
        Rel::ServerProcess::Options options;
        options.configText = adminConfig + moreConfig;
        server.reset(new Rel::ServerProcess(options));
        ASSERT_TRUE(server->WaitServing()) << server->Process().Describe();
        // The trace comes on stderr, which may be read after the ready lines on stdout.
        ASSERT_TRUE(server->Process().WaitForStderr("published endpoints for object adapter `Ice.Admin'"))
            << server->Process().Describe();
        for (int i = 0; i < 1000 && adminProxy.empty(); ++i)
        {
            adminProxy = AdminProxy(server->Process().Stderr());
            if (adminProxy.empty())
            {
                this_thread::sleep_for(chrono::milliseconds(10));
            }
        }
        ASSERT_NE("", adminProxy) << server->Process().Describe();
        client = Rel::MakeClient();
        counter = Rel::CounterPrx::uncheckedCast(client->stringToProxy(server->Proxy()));
    }
    void TearDown() override
    {
        if (client)
        {
            client->destroy();
        }
    }

    unique_ptr<Rel::ServerProcess> server;
    string adminProxy;
    Ice::CommunicatorPtr client;
    Rel::CounterPrx counter;
};

TEST_F(Admin, ProcessFacetStopsTheServerInOrderAfterItsCallInFlight)
{
    StartServer();
    // Loopback only: the facets below stop the server and read every property.
    EXPECT_EQ(0u, adminProxy.find("rel/admin:tcp -h 127.0.0.1 -p ")) << adminProxy;
    const Ice::ObjectPrx admin = client->stringToProxy(adminProxy);

    const Ice::PropertiesAdminPrx properties = Ice::PropertiesAdminPrx::checkedCast(admin, "Properties");
    ASSERT_TRUE(properties);
    EXPECT_EQ("tcp -h 127.0.0.1 -p 0", properties->getProperty("Rel.Endpoints"));

    for (int i = 0; i < 10; ++i)
    {
        ASSERT_EQ(i + 1, counter->echo(i));
    }
    // A call in flight when the stop comes is answered before the server ends.
    const Ice::AsyncResultPtr slow = counter->begin_slow(1000, 41);
    ASSERT_TRUE(server->Process().WaitForStdout("slow 41 started"));
    const Ice::ProcessPrx process = Ice::ProcessPrx::checkedCast(admin, "Process");
    ASSERT_TRUE(process);
    process->shutdown();
    EXPECT_EQ(42, counter->end_slow(slow));

    int status = -1;
    ASSERT_TRUE(server->Wait(&status)) << server->Process().Describe();
    Rel::ExpectCleanExit(*server, status);
    EXPECT_EQ(11, server->Dispatched());
}

TEST_F(Admin, MetricsScriptReadsTheDispatchCount)
{
    StartServer("IceMX.Metrics.Debug.GroupBy=operation\n");
    const int calls = 250;
    for (int i = 0; i < calls; ++i)
    {
        ASSERT_EQ(i + 1, counter->echo(i));
    }
    // The script's output: one "<operation> total=<n> current=<n> failures=<n>" line per operation.
    string output;
    const string script = string(HELLO_DIR) + "/metrics.py";
    ASSERT_EQ(0, RunToExit(TEST_PYTHON, {TEST_PYTHON, script, adminProxy}, &output)) << output;
    EXPECT_NE(string::npos, output.find("echo total=" + to_string(calls) + " current=0 failures=0\n")) << output;
    cout << "figure: metrics after " << calls << " calls:\n" << output;

    // A view that is not configured is named as such, with the ones that are.
    ASSERT_NE(0, RunToExit(TEST_PYTHON, {TEST_PYTHON, script, adminProxy, "Nothing"}, &output)) << output;
    EXPECT_NE(string::npos, output.find("no enabled view 'Nothing'")) << output;

    server->Process().Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server->Wait(&status)) << server->Process().Describe();
    Rel::ExpectCleanExit(*server, status);
    EXPECT_EQ(calls, server->Dispatched());
}

// With one server thread a dispatch holds up every other: a quick call made while a slow
// one sleeps runs only after it. With more threads it runs at once. The slow call counts
// itself only once it has slept, so the count the quick call sees tells them apart.
struct PoolCase
{
    const char* name;
    int threads;
    long long dispatchedAfterQuickCall; // the quick call, plus the slow one if it had to wait
};

void
PrintTo(const PoolCase& c, ostream* os)
{
    *os << c.name;
}

class ThreadPool : public Admin, public testing::WithParamInterface<PoolCase>
{
};

TEST_P(ThreadPool, QuickCallDuringASlowOne)
{
    const PoolCase& c = GetParam();
    StartServer("Ice.ThreadPool.Server.Size=" + to_string(c.threads) +
                "\nIce.ThreadPool.Server.SizeMax=" + to_string(c.threads) + "\n");
    // Another client, on a connection of its own, for the slow call.
    Ice::CommunicatorHolder other(Rel::MakeClient());
    const Rel::CounterPrx slowCounter = Rel::CounterPrx::uncheckedCast(other->stringToProxy(server->Proxy()));
    const Ice::AsyncResultPtr slow = slowCounter->begin_slow(3000, 1);
    ASSERT_TRUE(server->Process().WaitForStdout("slow 1 started"));

    EXPECT_EQ(8, counter->echo(7));
    EXPECT_EQ(c.dispatchedAfterQuickCall, counter->dispatched());
    EXPECT_EQ(2, slowCounter->end_slow(slow));

    server->Process().Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server->Wait(&status)) << server->Process().Describe();
    Rel::ExpectCleanExit(*server, status);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, ThreadPool,
                         testing::Values(PoolCase{"OneThread", 1, 2}, PoolCase{"FourThreads", 4, 1}),
                         [](const testing::TestParamInfo<PoolCase>& info) { return string(info.param.name); });

}
