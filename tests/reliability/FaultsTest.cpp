// Faults around a serving kernel: clients that die, servants that throw, ports in use,
// adapters without configuration, bad configuration files and options, restarts.

#include "InProcess.h"
#include "Scenario.h"

#include <dirent.h>
#include <csignal>
#include <iostream>
#include <thread>

using namespace std;
using namespace TavixTest;

namespace
{

Rel::CounterPrx
Counter(const Ice::CommunicatorPtr& communicator, const string& proxy)
{
    return Rel::CounterPrx::uncheckedCast(communicator->stringToProxy(proxy));
}

TEST(ClientFault, AClientKilledWithCallsPendingLeavesTheServerServing)
{
    Rel::ServerProcess server;
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    const int pending = 4;
    {
        Child client(REL_CLIENT, {REL_CLIENT, server.Proxy(), to_string(pending), "1000"});
        ASSERT_TRUE(client.WaitForStdout("pending " + to_string(pending))) << client.Describe();
        client.Signal(SIGKILL);
        int status = 0;
        ASSERT_TRUE(client.Wait(&status));
        EXPECT_EQ(-SIGKILL, status);
    }
    // New clients, on new connections, are served while the dead client's calls still run.
    Ice::CommunicatorHolder client(Rel::MakeClient());
    const int calls = 200;
    for (int i = 0; i < calls; ++i)
    {
        ASSERT_EQ(i + 1, Counter(client.communicator(), server.Proxy())->ice_connectionId(to_string(i % 3))->echo(i));
    }
    server.Process().Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);
    // The dead client's calls that reached the server ran to their end during the drain.
    EXPECT_GE(server.Dispatched(), calls);
    EXPECT_LE(server.Dispatched(), calls + pending);
}

TEST(ServantFault, AThrowingServantGetsTheClientIcesUnknownReplyAndServingGoesOn)
{
    Rel::ServerProcess server;
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    Ice::CommunicatorHolder client(Rel::MakeClient());
    const Rel::CounterPrx counter = Counter(client.communicator(), server.Proxy());

    struct Case
    {
        const char* name;
        void (Rel::CounterPrx::element_type::*call)(const Ice::Context&);
        const char* expected;
    };
    const Case cases[] = {
        {"std::exception", &Rel::CounterPrx::element_type::throwStd, "::Ice::UnknownException"},
        {"int", &Rel::CounterPrx::element_type::throwInt, "::Ice::UnknownException"},
        {"Ice local exception", &Rel::CounterPrx::element_type::throwLocal, "::Ice::UnknownLocalException"},
    };
    for (const Case& c : cases)
    {
        string got = "no exception";
        try
        {
            ((*counter).*c.call)(Ice::noExplicitContext);
        }
        catch (const Ice::Exception& ex)
        {
            got = ex.ice_id();
        }
        EXPECT_EQ(c.expected, got) << c.name;
        EXPECT_EQ(8, counter->echo(7)) << "after " << c.name;
    }
    server.Process().Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    Rel::ExpectCleanExit(server, status);
}

struct Configuration
{
    const char* name;
    string (*argument)(const TempDir&); // the Ice option to add
    bool serves;                        // whether the run comes up
    const char* logged;                 // what Ice says on stderr
};

class BadConfiguration : public testing::TestWithParam<Configuration>
{
};

TEST_P(BadConfiguration, IceDecidesAndTheProcessEndsInOrder)
{
    const Configuration& c = GetParam();
    TempDir dir;
    Rel::ServerProcess::Options options;
    options.args.push_back(c.argument(dir));
    Rel::ServerProcess server(options);
    int status = -1;
    if (c.serves)
    {
        ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
        Ice::CommunicatorHolder client(Rel::MakeClient());
        EXPECT_EQ(2, Counter(client.communicator(), server.Proxy())->echo(1));
        server.Process().Signal(SIGTERM);
        ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
        Rel::ExpectCleanExit(server, status);
    }
    else
    {
        // The runner fails before the kernel starts: Start returns false, the host exits 1.
        ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
        EXPECT_EQ(1, status);
        EXPECT_EQ(0, Rel::CountLines(server.Process().Stderr(), Gbk::KernelStarted));
        EXPECT_EQ("", Rel::Report(server.Process().Stderr()));
    }
    EXPECT_NE(string::npos, server.Process().Stderr().find(c.logged)) << server.Process().Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadConfiguration,
    testing::Values(
        Configuration{"MissingFile", [](const TempDir& d) { return "--Ice.Config=" + d.Path() + "/missing.cfg"; },
                      false, "missing.cfg"},
        // Ice reads a directory as an empty file.
        Configuration{"Directory", [](const TempDir& d) { return "--Ice.Config=" + d.Path(); }, true, ""},
        Configuration{"MalformedFile",
                      [](const TempDir& d) {
                          return "--Ice.Config=" +
                                 d.Write("bad.cfg", "not a property\n=no key\n\xff\xfe\x01\nRel.Endpoints tcp\n\\\n");
                      },
                      true, "invalid config file entry: \"not a property\""},
        Configuration{"UnknownIceOption", [](const TempDir&) { return string("--Ice.Bogus=1"); }, true,
                      "unknown property: `Ice.Bogus'"},
        Configuration{"NonNumericIceOption", [](const TempDir&) { return string("--Ice.ThreadPool.Server.Size=abc"); },
                      true, "set to non-numeric value"},
        Configuration{"MalformedIceOption", [](const TempDir&) { return string("--Ice.Default.EncodingVersion=x"); },
                      false, "VersionParseException"},
        // A bare --Ice.Config names the file "1".
        Configuration{"IceConfigWithoutValue", [](const TempDir&) { return string("--Ice.Config"); }, false,
                      "path: 1"}),
    [](const testing::TestParamInfo<Configuration>& info) { return info.param.name; });

class RegistryFault : public Rel::InProcess
{
};

TEST_F(RegistryFault, APortInUseRaisesAndARetryOnAFreePortWorks)
{
    // The port is held by another communicator's adapter for the whole test.
    Ice::CommunicatorHolder other(Rel::MakeClient());
    Ice::ObjectAdapterPtr holder = other->createObjectAdapterWithEndpoints("Holder", "tcp -h 127.0.0.1 -p 0");
    holder->activate();
    const int taken = PortOf(holder->getEndpoints().at(0)->toString());
    ASSERT_GT(taken, 0);

    Tavix::TavixApplication* app = Create();
    RunThenStop([&](Tavix::TavixApplication*) {
        EXPECT_THROW(app->AddServant(new Rel::CounterI, "Port", "p", "tcp -h 127.0.0.1 -p " + to_string(taken)),
                     Ice::SocketException);
        EXPECT_FALSE(app->HasServant("Port", "p"));
        const Ice::ObjectPrx proxy =
            app->AddServantAndGetProxy(new Rel::CounterI, "Port", "p", "tcp -h 127.0.0.1 -p 0");
        ASSERT_TRUE(proxy);
        EXPECT_NE(taken, PortOf(proxy->ice_toString()));
        EXPECT_TRUE(app->HasServant("Port", "p"));
        EXPECT_NO_THROW(other->stringToProxy(proxy->ice_toString())->ice_ping());
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
}

TEST_F(RegistryFault, EmptyEndpointsWithoutConfigurationRaiseAndStoreNothing)
{
    Tavix::TavixApplication* app = Create();
    RunThenStop([&](Tavix::TavixApplication*) {
        EXPECT_THROW(app->AddServant(new Rel::CounterI, "Unconfigured", "u", ""), Ice::InitializationException);
        EXPECT_FALSE(app->HasServant("Unconfigured", "u"));
        EXPECT_THROW(app->AddServantAndGetProxy(new Rel::CounterI, "Unconfigured", "u", ""),
                     Ice::InitializationException);
        // Nothing of the failed attempts is left: the name can be created with endpoints.
        EXPECT_TRUE(app->AddServant(new Rel::CounterI, "Unconfigured", "u", "tcp -h 127.0.0.1 -p 0"));
        EXPECT_TRUE(app->HasServant("Unconfigured", "u"));
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
}

size_t
Entries(const char* directory)
{
    size_t n = 0;
    if (DIR* d = opendir(directory))
    {
        while (readdir(d))
        {
            ++n;
        }
        closedir(d);
    }
    return n;
}

class Restart : public Rel::InProcess
{
protected:
    // One create-start-serve-stop cycle: a servant, a remote call to it, then Stop.
    void Cycle()
    {
        Tavix::TavixApplication* app = Create();
        logger = InstallCaptureLogger();
        int business = 0;
        RunThenStop([&](Tavix::TavixApplication*) {
            business = CurrentThreadId();
            const Ice::ObjectPrx proxy =
                app->AddServantAndGetProxy(new Rel::CounterI, "Rel", "counter", "tcp -h 127.0.0.1 -p 0");
            Ice::CommunicatorHolder client(Rel::MakeClient());
            EXPECT_EQ(6, Counter(client.communicator(), proxy->ice_toString())->echo(5));
        });
        ASSERT_TRUE(StartWithin(RunBusiness));
        ASSERT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
        // Its last message is out, but the thread may still be on its way out: counted
        // threads must not include it.
        ASSERT_TRUE(WaitForThreadEnd(business));
        ExpectMilestonesOnce();
    }

    // The process's threads, once the business thread of the last run has gone (bounded).
    size_t SettledThreads(size_t atMost)
    {
        size_t n = Entries("/proc/self/task");
        for (int i = 0; i < 2000 && n > atMost; ++i)
        {
            this_thread::sleep_for(chrono::milliseconds(5));
            n = Entries("/proc/self/task");
        }
        return n;
    }
};

TEST_F(Restart, OneCycleLeavesNothingBehind)
{
    // Under AddressSanitizer the process's exit runs LeakSanitizer over the whole cycle.
    // ThreadSanitizer starts a thread of its own along with the process's first one.
    thread([] {}).join();
    const size_t threads = Entries("/proc/self/task");
    const size_t fds = Entries("/proc/self/fd");
    Cycle();
    EXPECT_EQ(threads, SettledThreads(threads));
    EXPECT_EQ(fds, Entries("/proc/self/fd"));
}

TEST_F(Restart, CyclesInOneProcessLeaveNoThreadsOrDescriptors)
{
    Cycle(); // Ice's process-wide state comes up in the first run and stays
    const size_t threads = SettledThreads(Entries("/proc/self/task"));
    const size_t fds = Entries("/proc/self/fd");
    const int cycles = 3;
    for (int i = 0; i < cycles; ++i)
    {
        Cycle();
    }
    EXPECT_EQ(threads, SettledThreads(threads));
    EXPECT_EQ(fds, Entries("/proc/self/fd"));
    cout << "figure: restart cycles=" << cycles + 1 << " threads=" << threads << " fds=" << fds << endl;
}

}
