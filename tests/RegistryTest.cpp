// Properties, proxies and the adapter registry, inside a running kernel.

#include "Kernel.h"
#include "RegistryLocator.h"

#include <Test.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

using namespace std;
using namespace TavixTest;

namespace
{

// A servant that says when it is destroyed.
class DestroyedFlag : public NamedI
{
public:
    explicit DestroyedFlag(bool& destroyed) : NamedI("n"), destroyed_(destroyed) {}
    ~DestroyedFlag() { destroyed_ = true; }

private:
    bool& destroyed_;
};

const string anyPort = "tcp -h 127.0.0.1 -p 0";

class Registry : public testing::Test
{
protected:
    void SetUp() override
    {
        logger = InstallCaptureLogger();
        config = dir.Write("app.cfg", "Ice.Default.Host=127.0.0.1\n"
                                      "Configured.Endpoints=" +
                                          anyPort +
                                          "\n"
                                          "Test.Proxy=fromproperty:tcp -h 127.0.0.1 -p 12345\n"
                                          "Test.BadProxy=x:tcp -h 127.0.0.1 -p notaport\n");
        app = Tavix::CreateApplication(args.argc(), args.argv(), &config[0]);
    }

    // Runs body as business code inside the kernel and stops it afterwards.
    void InKernel(function<void(Tavix::TavixApplication*)> body)
    {
        RunThenStop(body);
        ASSERT_TRUE(StartWithin(RunBusiness));
    }

    TempDir dir;
    string config;
    Argv args{"host"};
    Tavix::TavixApplication* app = nullptr;
    CaptureLoggerPtr logger;
};

TEST_F(Registry, WithoutARunningKernelEveryOperationIsNeutral)
{
    EXPECT_EQ("", app->GetProperty("Ice.Default.Host"));
    app->SetProperty("Test.SetBefore", "before");
    EXPECT_FALSE(app->IsRunning());
    bool destroyed = false;
    {
        Ice::ObjectPtr servant = new DestroyedFlag(destroyed);
        EXPECT_FALSE(app->AddServant(servant, "Configured", "id", ""));
        EXPECT_FALSE(app->AddServantAndGetProxy(servant, "Configured", "id", ""));
        EXPECT_FALSE(app->HasServant("Configured", "id"));
        EXPECT_FALSE(app->GetProxy("Test.Proxy", 0));
        EXPECT_FALSE(app->GetProxy("id:tcp -h 127.0.0.1 -p 1", 1));
    }
    // The servant is not kept by the refused calls: the test's handle was its last.
    EXPECT_TRUE(destroyed);

    string seen = "unset";
    bool registered = true;
    InKernel([&](Tavix::TavixApplication* a) {
        seen = a->GetProperty("Test.SetBefore");
        registered = a->HasServant("Configured", "id");
    });
    EXPECT_EQ("", seen);
    EXPECT_FALSE(registered);
}

TEST_F(Registry, PropertiesSetDuringTheRunAreRead)
{
    InKernel([](Tavix::TavixApplication* a) {
        EXPECT_TRUE(a->IsRunning());
        EXPECT_EQ("127.0.0.1", a->GetProperty("Ice.Default.Host"));
        EXPECT_EQ("", a->GetProperty("Test.NotSet"));
        a->SetProperty("Test.Key", "value one");
        EXPECT_EQ("value one", a->GetProperty("Test.Key"));
        a->SetProperty("Test.Key", "");
        EXPECT_EQ("", a->GetProperty("Test.Key"));
    });
}

TEST_F(Registry, GetProxyModeZeroReadsAPropertyAnyOtherParsesTheText)
{
    InKernel([](Tavix::TavixApplication* a) {
        // The same text means a property name in mode 0 and a stringified proxy otherwise.
        const map<int, string> expected = {
            {0, "fromproperty"}, {1, "Test.Proxy"}, {2, "Test.Proxy"}, {-1, "Test.Proxy"}, {INT32_MIN, "Test.Proxy"}};
        for (const auto& e : expected)
        {
            Ice::ObjectPrx proxy = a->GetProxy("Test.Proxy", e.first);
            ASSERT_TRUE(proxy) << "mode " << e.first;
            EXPECT_EQ(e.second, proxy->ice_getIdentity().name) << "mode " << e.first;
        }
        EXPECT_FALSE(a->GetProxy("Test.Unset", 0));
        EXPECT_THROW(a->GetProxy("Test.BadProxy", 0), Ice::EndpointParseException);
        EXPECT_THROW(a->GetProxy("x:tcp -h 127.0.0.1 -p notaport", 1), Ice::EndpointParseException);
        EXPECT_THROW(a->GetProxy("\"unterminated", 1), Ice::ProxyParseException);
        EXPECT_FALSE(a->GetProxy("", 1)); // Ice reads an empty text as no proxy
    });
}

TEST_F(Registry, EndpointsChooseHowTheAdapterIsCreatedAndOnlyTheFirstCount)
{
    InKernel([](Tavix::TavixApplication* a) {
        // Empty: the configuration's endpoints, left as they are.
        Ice::ObjectPrx configured = a->AddServantAndGetProxy(new NamedI("c"), "Configured", "c", "");
        EXPECT_EQ(anyPort, a->GetProperty("Configured.Endpoints"));
        EXPECT_NE(0, PortOf(configured->ice_toString()));

        // Given: Ice records them as the adapter's endpoints.
        Ice::ObjectPrx given = a->AddServantAndGetProxy(new NamedI("g"), "Given", "g", anyPort + " -t 5000");
        EXPECT_EQ(anyPort + " -t 5000", a->GetProperty("Given.Endpoints"));

        // Blanks only are not empty.
        EXPECT_EQ("", a->GetProperty("Blank.Endpoints"));
        a->AddServant(new NamedI("b"), "Blank", "b", "   ");
        EXPECT_EQ("   ", a->GetProperty("Blank.Endpoints"));

        // A later call reuses the adapter and ignores its endpoints.
        Ice::ObjectPrx again = a->AddServantAndGetProxy(new NamedI("g2"), "Given", "g2", "tcp -h 127.0.0.1 -p 1");
        EXPECT_EQ(anyPort + " -t 5000", a->GetProperty("Given.Endpoints"));
        EXPECT_EQ(PortOf(given->ice_toString()), PortOf(again->ice_toString()));
        EXPECT_EQ("g2", ::Test::NamedPrx::uncheckedCast(again)->name());
    });
}

TEST_F(Registry, TheFirstServantForAnIdentityIsKept)
{
    InKernel([](Tavix::TavixApplication* a) {
        EXPECT_TRUE(a->AddServant(new NamedI("first"), "Configured", "same", ""));
        EXPECT_TRUE(a->AddServant(new NamedI("second"), "Configured", "same", ""));
        Ice::ObjectPrx proxy = a->AddServantAndGetProxy(new NamedI("third"), "Configured", "same", "");
        ASSERT_TRUE(proxy);
        EXPECT_EQ("first", ::Test::NamedPrx::uncheckedCast(proxy)->name());
    });
}

TEST_F(Registry, AddServantAndGetProxyReturnsTheDirectProxyForTheIdentity)
{
    InKernel([](Tavix::TavixApplication* a) {
        for (int round = 0; round < 2; ++round) // the second time the identity is already there
        {
            Ice::ObjectPrx proxy = a->AddServantAndGetProxy(new NamedI("n"), "Configured", "category/name", "");
            ASSERT_TRUE(proxy);
            EXPECT_EQ("name", proxy->ice_getIdentity().name);
            EXPECT_EQ("category", proxy->ice_getIdentity().category);
            EXPECT_EQ("", proxy->ice_getAdapterId());
            EXPECT_FALSE(proxy->ice_getEndpoints().empty());
            EXPECT_EQ("n", ::Test::NamedPrx::uncheckedCast(proxy)->name());
        }
    });
}

TEST_F(Registry, HasServantSeesOnlyWhatTheKernelRegistered)
{
    InKernel([](Tavix::TavixApplication* a) {
        // An adapter that other code made on the same communicator is not in the registry.
        Ice::ObjectAdapterPtr foreign =
            Ice::Application::communicator()->createObjectAdapterWithEndpoints("Foreign", anyPort);
        foreign->add(new NamedI("f"), Ice::stringToIdentity("f"));
        EXPECT_FALSE(a->HasServant("Foreign", "f"));

        EXPECT_FALSE(a->HasServant("Configured", "x"));
        ASSERT_TRUE(a->AddServant(new NamedI("x"), "Configured", "x", ""));
        EXPECT_TRUE(a->HasServant("Configured", "x"));
        EXPECT_FALSE(a->HasServant("Configured", "y"));
        EXPECT_FALSE(a->HasServant("Never", "x"));
        EXPECT_THROW(a->HasServant("Configured", "a/b/c"), Ice::IdentityParseException);
    });
}

TEST_F(Registry, NamesAreNeitherTrimmedNorCaseFolded)
{
    InKernel([](Tavix::TavixApplication* a) {
        ASSERT_TRUE(a->AddServant(new NamedI("x"), "Adapter", "x", anyPort));
        for (const char* other : {"adapter", "ADAPTER", "Adapter ", " Adapter", "Adapte"})
        {
            EXPECT_FALSE(a->HasServant(other, "x")) << "'" << other << "'";
        }
        // A name differing in case is an adapter of its own, made with its own endpoints.
        ASSERT_TRUE(a->AddServant(new NamedI("y"), "adapter", "y", anyPort + " -t 4000"));
        EXPECT_EQ(anyPort + " -t 4000", a->GetProperty("adapter.Endpoints"));
        EXPECT_FALSE(a->HasServant("Adapter", "y"));
        EXPECT_TRUE(a->HasServant("adapter", "y"));
        // Non-ASCII bytes are names like any other.
        ASSERT_TRUE(a->AddServant(new NamedI("z"), "\xC4\xDA", "z", anyPort));
        EXPECT_TRUE(a->HasServant("\xC4\xDA", "z"));
        EXPECT_FALSE(a->HasServant("\xC4", "z"));
    });
}

// What a failure leaves behind, and that the same name works once the cause is gone.
TEST_F(Registry, FailuresReachTheCallerAndLeaveTheRegistryConsistent)
{
    InKernel([](Tavix::TavixApplication* a) {
        // An identity that does not parse: the adapter was made before the parse and stays.
        EXPECT_THROW(a->AddServant(new NamedI("p"), "Parsed", "a/b/c", anyPort), Ice::IdentityParseException);
        EXPECT_TRUE(a->AddServant(new NamedI("p"), "Parsed", "ok", "not even endpoints"));
        EXPECT_TRUE(a->HasServant("Parsed", "ok"));

        // Endpoints that Ice refuses: nothing is stored, a retry with good ones works.
        EXPECT_THROW(a->AddServant(new NamedI("e"), "Refused", "e", "tcp -h 127.0.0.1 -p notaport"),
                     Ice::EndpointParseException);
        EXPECT_FALSE(a->HasServant("Refused", "e"));
        EXPECT_TRUE(a->AddServant(new NamedI("e"), "Refused", "e", anyPort));

        // A port that is taken.
        Ice::ObjectPrx first = a->AddServantAndGetProxy(new NamedI("t"), "Taker", "t", anyPort);
        const string taken = "tcp -h 127.0.0.1 -p " + to_string(PortOf(first->ice_toString()));
        EXPECT_THROW(a->AddServant(new NamedI("t"), "Second", "t", taken), Ice::SocketException);
        EXPECT_FALSE(a->HasServant("Second", "t"));
        EXPECT_TRUE(a->AddServant(new NamedI("t"), "Second", "t", anyPort));

        // Empty endpoints and no configuration for the name.
        EXPECT_THROW(a->AddServant(new NamedI("u"), "Unconfigured", "u", ""), Ice::InitializationException);
        EXPECT_FALSE(a->HasServant("Unconfigured", "u"));
        a->SetProperty("Unconfigured.Endpoints", anyPort);
        EXPECT_TRUE(a->AddServant(new NamedI("u"), "Unconfigured", "u", ""));
        EXPECT_TRUE(a->HasServant("Unconfigured", "u"));
    });
}

TEST_F(Registry, AnAdapterThatFailsToActivateCanBeCreatedAgain)
{
    InKernel([](Tavix::TavixApplication* a) {
        // Activation registers the adapter with its locator; port 1 on loopback refuses.
        a->SetProperty("Located.AdapterId", "located");
        a->SetProperty("Located.Locator", "IceGrid/Locator:tcp -h 127.0.0.1 -p 1");
        a->SetProperty("Located.Endpoints", anyPort);
        EXPECT_THROW(a->AddServant(new NamedI("l"), "Located", "l", ""), Ice::LocalException);
        EXPECT_FALSE(a->HasServant("Located", "l"));

        a->SetProperty("Located.Locator", "");
        a->SetProperty("Located.AdapterId", "");
        const Ice::ObjectPrx proxy = a->AddServantAndGetProxy(new NamedI("l"), "Located", "l", "");
        ASSERT_TRUE(proxy);
        EXPECT_TRUE(a->HasServant("Located", "l"));
        // The adapter that answers is an active one (bounded: one that never activated holds calls).
        EXPECT_EQ("l", ::Test::NamedPrx::uncheckedCast(proxy->ice_invocationTimeout(5000))->name());
    });
}

TEST_F(Registry, OverlappingCallsMakeOneAdapterPerNameAndLoseNoServant)
{
    const vector<string> names = {"Configured", "N1", "N2", "N3"};
    const int threadCount = 8;
    const int identities = 40;
    InKernel([&](Tavix::TavixApplication* a) {
        for (const string& n : names)
        {
            a->SetProperty(n + ".Endpoints", anyPort);
        }
        atomic<int> ready{0};
        mutex portsMutex;
        map<string, set<int>> ports; // adapter name -> ports seen in its proxies
        vector<thread> threads;
        for (int t = 0; t < threadCount; ++t)
        {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready < threadCount)
                {
                    this_thread::yield();
                }
                for (int i = 0; i < identities; ++i)
                {
                    // All threads touch every name first at once, then overlap on identities.
                    const string& name = names[static_cast<size_t>(i + t) % names.size()];
                    const string id = "id" + to_string((i * 7 + t) % identities);
                    Ice::ObjectPrx proxy = a->AddServantAndGetProxy(new NamedI(id), name, id, "");
                    EXPECT_TRUE(a->AddServant(new NamedI(id), name, "other" + id, ""));
                    EXPECT_TRUE(a->HasServant(name, id));
                    lock_guard<mutex> lock(portsMutex);
                    ports[name].insert(PortOf(proxy->ice_toString()));
                }
            });
        }
        for (thread& th : threads)
        {
            th.join();
        }
        for (const string& n : names)
        {
            EXPECT_EQ(1u, ports[n].size()) << n;
        }
        // Every identity every thread added is there.
        for (int t = 0; t < threadCount; ++t)
        {
            for (int i = 0; i < identities; ++i)
            {
                const string& name = names[static_cast<size_t>(i + t) % names.size()];
                const string id = "id" + to_string((i * 7 + t) % identities);
                EXPECT_TRUE(a->HasServant(name, id) && a->HasServant(name, "other" + id)) << name << " " << id;
            }
        }
    });
}

}

namespace
{

// A locator whose registry, when an adapter registers during its activation, calls the
// identity the adapter was created for (collocated: the adapter does not take remote
// calls before it is active) and keeps what came of it.
class CheckingRegistryI : public WatchedRegistry
{
public:
    explicit CheckingRegistryI(const string& identity) : identity_(identity) {}

    virtual void setAdapterDirectProxy_async(const Ice::AMD_LocatorRegistry_setAdapterDirectProxyPtr& cb, const string&,
                                             const Ice::ObjectPrx& proxy, const Ice::Current&)
    {
        if (proxy)
        {
            try
            {
                proxy->ice_identity(Ice::stringToIdentity(identity_))->ice_invocationTimeout(5000)->ice_ping();
                seen = "found";
            }
            catch (const Ice::Exception& ex)
            {
                seen = ex.ice_id();
            }
        }
        cb->ice_response();
    }

    string seen = "not registered";

private:
    const string identity_;
};
typedef IceUtil::Handle<CheckingRegistryI> CheckingRegistryIPtr;

TEST_F(Registry, ANewAdapterHasItsFirstServantWhenItRegistersWithItsLocator)
{
    CheckingRegistryIPtr registry = new CheckingRegistryI("first");
    InKernel([&](Tavix::TavixApplication* a) {
        Ice::ObjectAdapterPtr locatorAdapter =
            Ice::Application::communicator()->createObjectAdapterWithEndpoints("TestLocator", anyPort);
        const Ice::LocatorRegistryPrx registryPrx =
            Ice::LocatorRegistryPrx::uncheckedCast(locatorAdapter->addWithUUID(registry));
        const Ice::ObjectPrx locator =
            locatorAdapter->add(new RegistryLocator(registryPrx), Ice::stringToIdentity("locator"));
        locatorAdapter->activate();

        a->SetProperty("Located.AdapterId", "located");
        a->SetProperty("Located.Endpoints", anyPort);
        a->SetProperty("Located.Locator", Ice::Application::communicator()->proxyToString(locator));
        EXPECT_TRUE(a->AddServant(new NamedI("first"), "Located", "first", ""));
        EXPECT_TRUE(a->HasServant("Located", "first"));
    });
    EXPECT_EQ("found", registry->seen);
}

}

// WaitUntilAsleep reads /proc: not on Windows.
#ifndef _WIN32
namespace
{

// A router, served by a communicator of the test's own, that holds the first call an adapter's
// creation makes to it until the test lets it go (bounded), so that the call to AddServant
// stays inside the registry meanwhile.
class HoldingRouterI : public Ice::Router
{
public:
    virtual Ice::ObjectPrx getClientProxy(IceUtil::Optional<bool>& hasRoutingTable, const Ice::Current& current) const
    {
        {
            unique_lock<mutex> lock(mutex_);
            if (!entered_)
            {
                entered_ = true;
                changed_.notify_all();
                changed_.wait_for(lock, chrono::seconds(20), [this] { return released_; });
            }
        }
        hasRoutingTable = false;
        return current.adapter->createProxy(Ice::stringToIdentity("client"));
    }
    virtual Ice::ObjectPrx getServerProxy(const Ice::Current& current) const
    {
        return current.adapter->createProxy(Ice::stringToIdentity("server"));
    }
    virtual Ice::ObjectProxySeq addProxies(const Ice::ObjectProxySeq&, const Ice::Current&)
    {
        return Ice::ObjectProxySeq();
    }

    bool WaitEntered() const
    {
        unique_lock<mutex> lock(mutex_);
        return changed_.wait_for(lock, chrono::seconds(20), [this] { return entered_; });
    }
    void Release()
    {
        lock_guard<mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    mutable mutex mutex_;
    mutable condition_variable changed_;
    mutable bool entered_ = false;
    bool released_ = false;
};
typedef IceUtil::Handle<HoldingRouterI> HoldingRouterIPtr;

class RegistryHeld : public Registry
{
protected:
    void SetUp() override
    {
        Registry::SetUp();
        Ice::ObjectAdapterPtr adapter = routerSide->createObjectAdapterWithEndpoints("Router", anyPort);
        routerProxy = routerSide->proxyToString(adapter->add(router, Ice::stringToIdentity("router")));
        adapter->activate();
    }
    void TearDown() override { router->Release(); }

    // Waits (bounded) until done is set; a wait that never ends would hang the test, so a
    // failed one reports and ends the process.
    static void ExpectSoon(const atomic<bool>& done, const char* what)
    {
        for (int i = 0; i < 2000 && !done; ++i)
        {
            this_thread::sleep_for(chrono::milliseconds(5));
        }
        if (!done)
        {
            ADD_FAILURE() << what;
            fflush(stdout);
            _Exit(1);
        }
    }

    Ice::CommunicatorHolder routerSide{Ice::initialize()};
    HoldingRouterIPtr router = new HoldingRouterI;
    string routerProxy;
};

TEST_F(RegistryHeld, TheRunEndsOnlyOnceACallUnderWayHasReturned)
{
    const int kernelThread = CurrentThreadId();
    atomic<bool> startReturned{false};
    bool heldAcrossTheEnd = false;
    // The call is made on a thread of the business function's, which returns at once: the
    // end of the call is then the only thing left to wake the end of the run.
    thread caller;
    Business() = [&] {
        Tavix::TavixApplication* const a = Tavix::Instance();
        a->SetProperty("Routed.Router", routerProxy);
        caller = thread([a] {
            try
            {
                a->AddServant(new NamedI("r"), "Routed", "r", "");
            }
            catch (const Ice::Exception&)
            {
                // The communicator was shut down while the adapter was being created.
            }
        });
    };
    thread stopper = SignalSafeThread([&] {
        EXPECT_TRUE(router->WaitEntered()) << "the adapter's creation did not call the router";
        EXPECT_TRUE(logger->WaitFor(Gbk::BusinessFinished));
        Tavix::Stop();
        EXPECT_TRUE(logger->WaitFor(Gbk::KernelExiting));
        // The kernel's thread has reached the end of the run and waits there for the call.
        EXPECT_TRUE(WaitUntilAsleep({kernelThread}));
        heldAcrossTheEnd = !startReturned;
        router->Release();
        ExpectSoon(startReturned, "the run did not end once the call under way had returned");
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
    startReturned = true;
    stopper.join();
    caller.join();
    EXPECT_TRUE(heldAcrossTheEnd) << "the run ended under a call";
}

TEST_F(RegistryHeld, ACallThatFindsTheAdapterUnderCreationWaitsForIt)
{
    InKernel([&](Tavix::TavixApplication* a) {
        a->SetProperty("Routed.Router", routerProxy);
        bool firstAdded = false;
        bool secondAdded = false;
        atomic<int> secondThread{0};
        atomic<bool> done{false};
        const auto add = [a](const string& id) {
            try
            {
                return a->AddServant(new NamedI(id), "Routed", id, "");
            }
            catch (const Ice::Exception& ex)
            {
                ADD_FAILURE() << id << ": " << ex;
                return false;
            }
        };
        thread first([&] { firstAdded = add("one"); });
        EXPECT_TRUE(router->WaitEntered()) << "the adapter's creation did not call the router";
        thread second([&] {
            secondThread = CurrentThreadId();
            secondAdded = add("two");
            done = true;
        });
        // The second call has found no adapter and waits for the first call's claim.
        for (int i = 0; i < 2000 && !secondThread; ++i)
        {
            this_thread::sleep_for(chrono::milliseconds(5));
        }
        EXPECT_TRUE(WaitUntilAsleep({secondThread}));
        router->Release();
        ExpectSoon(done, "the call waiting for the adapter was not woken");
        first.join();
        second.join();
        EXPECT_TRUE(firstAdded);
        EXPECT_TRUE(secondAdded);
        EXPECT_TRUE(a->HasServant("Routed", "one"));
        EXPECT_TRUE(a->HasServant("Routed", "two"));
    });
}

}
#endif
