// The registry from many threads at once while remote clients call, and while an adapter's
// activation is held up by a locator that does not answer.

#include "InProcess.h"
#include "Scenario.h"

#include "RegistryLocator.h"

#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace std;
using namespace TavixTest;

namespace
{

// Puts the application's registry under load from many threads, and then checks that it still
// answers while one adapter's activation is stuck. In the first test, mixer threads add servants
// and use properties while caller threads ping the proxies published so far; the shared containers
// are guarded by one mutex until the threads are joined. In the second, HeldRegistry keeps back
// its reply to one registration, so the test decides when that activation may go on. Release has
// to come before any join that depends on the held activation.
class Concurrency : public Rel::InProcess
{
};

TEST_F(Concurrency, SixteenThreadsMixingEveryOperationWhileClientsCall)
{
    Tavix::TavixApplication* app = Create();
    // The callers use a communicator of their own, so their pings travel as a remote client's
    // would.
    Ice::CommunicatorHolder client(Rel::MakeClient());
    const vector<string> names = {"C0", "C1", "C2", "C3"};
    const int threads = 16;
    const int opsPerThread = 300;

    mutex mutex_;
    // A set keeps equal endpoints once, so a size of 1 at the end means that every proxy recorded
    // for the name agreed.
    map<string, set<string>> endpointsByName; // what the proxies of each name point at
    vector<Ice::ObjectPrx> proxies;
    // Filled only after an add has succeeded, so the final check looks for nothing that was never
    // registered.
    set<pair<string, string>> registered;
    atomic<bool> mixing{true};
    atomic<long> pings{0};
    atomic<long> pingFailures{0};

    RunThenStop([&](Tavix::TavixApplication*) {
        // Remote clients ping whatever has been registered so far, all through the mix.
        vector<thread> callers;
        for (int c = 0; c < 2; ++c)
        {
            callers.emplace_back([&] {
                // The count bounds the loop even if mixing is never cleared.
                for (long i = 0; i < 1000000 && mixing; ++i)
                {
                    Ice::ObjectPrx target;
                    {
                        // The lock covers only the copying of the proxy. The ping runs without it,
                        // so a slow call does not hold up the mixers.
                        lock_guard<mutex> lock(mutex_);
                        if (!proxies.empty())
                        {
                            // The list grows meanwhile, so the index is taken modulo its present
                            // size; the check for an empty list also keeps this from dividing by
                            // zero.
                            target = proxies[static_cast<size_t>(i) % proxies.size()];
                        }
                    }
                    if (!target)
                    {
                        this_thread::yield();
                        continue;
                    }
                    try
                    {
                        // Going through text rebinds the proxy to the client's communicator. Used
                        // directly, it would belong to the application's communicator, and Ice
                        // could serve the ping without the network.
                        client->stringToProxy(target->ice_toString())->ice_ping();
                        ++pings;
                    }
                    catch (const Ice::Exception&)
                    {
                        ++pingFailures;
                    }
                }
            });
        }

        atomic<int> ready{0};
        vector<thread> mixers;
        for (int t = 0; t < threads; ++t)
        {
            mixers.emplace_back([&, t] {
                ++ready;
                // Holds each mixer until all 16 have started, so that their first operations
                // collide. The spin is bounded, so a thread that never starts cannot block the
                // others for ever.
                for (int spin = 0; ready < threads && spin < 100000000; ++spin)
                {
                }
                for (int i = 0; i < opsPerThread; ++i)
                {
                    // Everyone's first operation is the first touch of one name.
                    const string& name = i == 0 ? names[0] : names[static_cast<size_t>(t + i) % names.size()];
                    // Thread and operation number together make the identity unique, as in "t3-4",
                    // so no two adds compete for one identity.
                    const string id = "t" + to_string(t) + "-" + to_string(i);
                    try
                    {
                        // Operation 0 is forced to case 1, so all threads race to create the
                        // adapter C0. Later the sum picks both name and case: thread 3 at
                        // operation 4 has 7, which gives C3 (7 % 4 = 3) and case 1 (7 % 6 = 1).
                        switch (i == 0 ? 1 : (t + i) % 6)
                        {
                        case 0:
                            EXPECT_TRUE(app->AddServant(new Rel::CounterI, name, id, "tcp -h 127.0.0.1 -p 0"));
                            {
                                lock_guard<mutex> lock(mutex_);
                                registered.insert(make_pair(name, id));
                            }
                            break;
                        case 1:
                        {
                            const Ice::ObjectPrx p =
                                app->AddServantAndGetProxy(new Rel::CounterI, name, id, "tcp -h 127.0.0.1 -p 0");
                            ASSERT_TRUE(p);
                            lock_guard<mutex> lock(mutex_);
                            registered.insert(make_pair(name, id));
                            proxies.push_back(p);
                            endpointsByName[name].insert(p->ice_getEndpoints().at(0)->toString());
                            break;
                        }
                        case 2:
                            // The answer is not checked: whether thread 0 has added its first
                            // servant yet depends on timing, and names other than C0 never get it.
                            app->HasServant(name, "t0-0");
                            break;
                        case 3:
                            // Each thread writes a property of its own, so the value read back
                            // must be the one just set, whatever the other threads do.
                            app->SetProperty("Rel.Thread" + to_string(t), to_string(i));
                            EXPECT_EQ(to_string(i), app->GetProperty("Rel.Thread" + to_string(t)));
                            break;
                        case 4:
                            EXPECT_TRUE(app->GetProxy(id + ":tcp -h 127.0.0.1 -p 1", 1));
                            break;
                        default:
                            EXPECT_EQ("127.0.0.1", app->GetProperty("Ice.Default.Host"));
                            break;
                        }
                    }
                    catch (const Ice::Exception& ex)
                    {
                        // An exception that left the thread's function would end the whole
                        // process, so it is recorded as a failure with its thread and operation.
                        ADD_FAILURE() << "thread " << t << " op " << i << ": " << ex;
                    }
                }
            });
        }
        for (thread& m : mixers)
        {
            m.join();
        }
        // Cleared only after the mixers are joined, so the pings last through the whole mix, and
        // before the callers are joined, since they run until they see it.
        mixing = false;
        for (thread& c : callers)
        {
            c.join();
        }

        // One adapter per name: every proxy of a name has the same endpoint.
        for (const auto& e : endpointsByName)
        {
            EXPECT_EQ(1u, e.second.size()) << e.first;
        }
        // Every servant is in and answers.
        for (const auto& r : registered)
        {
            EXPECT_TRUE(app->HasServant(r.first, r.second)) << r.first << "/" << r.second;
            // Servants added through case 0 left no proxy behind, so one is obtained here. The
            // empty endpoints rely on the adapter that already exists.
            const Ice::ObjectPrx direct = app->AddServantAndGetProxy(new Rel::CounterI, r.first, r.second, "");
            EXPECT_NO_THROW(client->stringToProxy(direct->ice_toString())->ice_ping()) << r.second;
        }
        cout << "figure: concurrency threads=" << threads << " ops=" << threads * opsPerThread
             << " servants=" << registered.size() << " pings=" << pings << " ping-failures=" << pingFailures << endl;
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_EQ(0, pingFailures);
    // Without at least one ping that succeeded, the absence of failures would prove nothing.
    EXPECT_GT(pings, 0);
}

// A locator whose registry holds one adapter's registration until the test lets it go.
class HeldRegistry : public WatchedRegistry
{
public:
    // The asynchronous form lets the method return without replying: the caller's activation waits
    // until the callback is answered, while the dispatching thread is free. Only the first
    // registration of "held" with a proxy is kept back; a null proxy means that the adapter is
    // leaving.
    virtual void setAdapterDirectProxy_async(const Ice::AMD_LocatorRegistry_setAdapterDirectProxyPtr& cb,
                                             const string& id, const Ice::ObjectPrx& proxy, const Ice::Current&)
    {
        lock_guard<mutex> lock(mutex_);
        if (id != "held" || !proxy || holding_)
        {
            // Other adapters, and the adapter leaving the locator when it is deactivated.
            cb->ice_response();
            return;
        }
        holding_ = true;
        held_ = cb;
        changed_.notify_all();
    }

    // The predicate also covers a registration that arrived before the wait began. False means
    // that none came within 30 seconds.
    bool WaitHeld()
    {
        unique_lock<mutex> lock(mutex_);
        return changed_.wait_for(lock, chrono::seconds(30), [this] { return held_ != 0; });
    }
    // May be called more than once or with nothing held: the callback is cleared once answered, so
    // it is not answered twice. TearDown relies on this.
    void Release()
    {
        lock_guard<mutex> lock(mutex_);
        if (held_)
        {
            held_->ice_response();
            held_ = 0;
        }
    }

private:
    mutex mutex_;
    condition_variable changed_;
    Ice::AMD_LocatorRegistry_setAdapterDirectProxyPtr held_;
    // Stays true after Release, unlike held_, so a later registration of the same adapter is
    // answered at once.
    bool holding_ = false;
};
typedef IceUtil::Handle<HeldRegistry> HeldRegistryPtr;

class BlockedActivation : public Rel::InProcess, public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        Rel::InProcess::SetUp();
        // The locator lives in a communicator apart from the application's, so it can still answer
        // while the application is stopping.
        locatorSide = Rel::MakeClient();
        Ice::ObjectAdapterPtr adapter =
            locatorSide->createObjectAdapterWithEndpoints("Locator", "tcp -h 127.0.0.1 -p 0");
        registry = new HeldRegistry;
        const Ice::LocatorRegistryPrx registryPrx =
            Ice::LocatorRegistryPrx::uncheckedCast(adapter->addWithUUID(registry));
        locator = adapter->add(new RegistryLocator(registryPrx), Ice::stringToIdentity("locator"));
        // Requests are dispatched only once the adapter is active, so the locator and its registry
        // are both added first.
        adapter->activate();
    }
    void TearDown() override
    {
        // Answers a registration that is still held before the communicator is destroyed, since
        // destroying it waits for requests still being served.
        registry->Release();
        locatorSide->destroy();
    }

    Ice::CommunicatorPtr locatorSide;
    HeldRegistryPtr registry;
    Ice::ObjectPrx locator;
};

// With false the activation is let go and completes; with true the kernel is asked to stop
// while the activation still waits for the locator.
TEST_P(BlockedActivation, NothingElseWaitsForIt)
{
    const bool stopWhileHeld = GetParam();
    // The AdapterId makes Ice register this adapter with the locator when it is activated, and
    // that is the call being held. The adapters "Free" and "Free2" have no such id, so they
    // activate without it.
    Tavix::TavixApplication* app = Create("Ice.Default.Locator=" + locator->ice_toString() +
                                          "\nHeld.AdapterId=held\nHeld.Endpoints=tcp -h 127.0.0.1 -p 0\n");
    atomic<bool> heldDone{false};
    // A plain string, written by the held thread and read only after that thread is joined.
    string heldOutcome;
    RunThenStop([&](Tavix::TavixApplication*) {
        thread held([&] {
            try
            {
                heldOutcome = app->AddServant(new Rel::CounterI, "Held", "held", "") ? "added" : "not running";
            }
            catch (const Ice::LocalException& ex)
            {
                heldOutcome = ex.ice_id();
            }
            heldDone = true;
        });
        ASSERT_TRUE(registry->WaitHeld());

        // The registry and the properties answer while that activation waits.
        EXPECT_TRUE(app->AddServant(new Rel::CounterI, "Free", "free", "tcp -h 127.0.0.1 -p 0"));
        EXPECT_TRUE(app->HasServant("Free", "free"));
        EXPECT_FALSE(app->HasServant("Held", "held"));
        EXPECT_TRUE(app->AddServantAndGetProxy(new Rel::CounterI, "Free2", "x", "tcp -h 127.0.0.1 -p 0"));
        EXPECT_EQ("held", app->GetProperty("Held.AdapterId"));
        EXPECT_TRUE(app->GetProxy("x:tcp -h 127.0.0.1 -p 1", 1));
        // Shows that the checks above really ran during the activation and not after it.
        EXPECT_FALSE(heldDone) << "the activation was meant to be still waiting";

        if (stopWhileHeld)
        {
            // Ice's shutdown waits for an activation under way: Stop is asked while it waits,
            // then the locator answers, and the activation, the Stop and the run all end.
            atomic<bool> stopped{false};
            // Stop may block until the activation ends, so it runs on a thread of its own and
            // leaves this one free to release the locator.
            thread stopper([&] {
                EXPECT_TRUE(Tavix::Stop());
                stopped = true;
            });
            // Waits at most 40 times 5 ms, or 200 ms, and less if Stop returns early. It makes the
            // overlap likely but does not prove it.
            for (int i = 0; i < 40 && !stopped; ++i)
            {
                this_thread::sleep_for(chrono::milliseconds(5)); // a chance for Stop to start
            }
            registry->Release();
            stopper.join();
            held.join();
            // The outcome is printed and not checked, because it depends on how the stop and the
            // activation meet: added, not running, or an Ice exception.
            cout << "figure: activation held while Stop was asked -> " << heldOutcome << endl;
            return;
        }
        registry->Release();
        held.join();
        EXPECT_EQ("added", heldOutcome);
        EXPECT_TRUE(app->HasServant("Held", "held"));
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
    ExpectMilestonesOnce();
}

INSTANTIATE_TEST_SUITE_P(Locator, BlockedActivation, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "StopWhileHeld" : "ReleasedThenUsed";
                         });

}
