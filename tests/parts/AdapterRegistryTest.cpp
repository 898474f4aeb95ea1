// The adapter registry on its own: claims give one creator per name, an abandoned claim
// passes on, and a closed registry stores nothing.

#include "kernel/AdapterRegistry.h"
#include "Kernel.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace std;

namespace
{

class AdapterRegistry : public testing::Test
{
protected:
    // An adapter without a name needs no configuration and no endpoints.
    Ice::ObjectAdapterPtr NewAdapter() { return holder.communicator()->createObjectAdapter(""); }

    Ice::CommunicatorHolder holder{Ice::initialize()};
    Tavix::AdapterRegistry registry;
};

// Callers that come for a name while one holds its claim: each ends with the adapter of
// the one caller that got the claim, whether the first holder publishes or gives up.
TEST_F(AdapterRegistry, OverlappingClaimsEndWithOneAdapterPerName)
{
    for (const bool firstPublishes : {true, false})
    {
        SCOPED_TRACE(firstPublishes ? "the first holder publishes" : "the first holder gives up");
        registry.Open();
        ASSERT_FALSE(registry.Claim("n"));
        // Another name is not held up by this claim.
        ASSERT_FALSE(registry.Claim("other"));
        registry.Abandon("other");

        const int callers = 4;
        vector<Ice::ObjectAdapterPtr> mine(callers);
        vector<Ice::ObjectAdapterPtr> seen(callers);
        vector<int> tids(callers);
        atomic<int> calling{0};
        atomic<int> done{0};
        vector<thread> threads;
        for (int i = 0; i < callers; ++i)
        {
            mine[static_cast<size_t>(i)] = NewAdapter();
            threads.emplace_back([&, i] {
                const size_t k = static_cast<size_t>(i);
                tids[k] = TavixTest::CurrentThreadId();
                ++calling;
                seen[k] = registry.Claim("n");
                if (!seen[k])
                {
                    // This caller has the claim now: it creates the adapter.
                    registry.Publish("n", mine[k]);
                    seen[k] = mine[k];
                }
                ++done;
            });
        }
        for (int i = 0; i < 4000 && calling < callers; ++i)
        {
            this_thread::sleep_for(chrono::milliseconds(5));
        }
        // Every caller waits for the claim now (none can sleep anywhere else): the end of the
        // claim must wake each of them.
        EXPECT_TRUE(TavixTest::WaitUntilAsleep(tids)) << "the callers do not wait for the claim";
        EXPECT_EQ(0, done.load()) << "a caller went on while the claim was held";
        const Ice::ObjectAdapterPtr first = NewAdapter();
        if (firstPublishes)
        {
            registry.Publish("n", first);
        }
        else
        {
            registry.Abandon("n");
        }
        // Bounded: a caller left waiting would hold up the join for ever.
        for (int i = 0; i < 2000 && done < callers; ++i)
        {
            this_thread::sleep_for(chrono::milliseconds(5));
        }
        if (done < callers)
        {
            ADD_FAILURE() << callers - done << " callers still wait for the claim";
            fflush(stdout);
            _Exit(1);
        }
        for (thread& t : threads)
        {
            t.join();
        }
        Ice::ObjectAdapter* const stored = registry.Find("n");
        ASSERT_TRUE(stored);
        if (firstPublishes)
        {
            EXPECT_EQ(first.get(), stored);
        }
        int created = 0;
        for (int i = 0; i < callers; ++i)
        {
            const size_t k = static_cast<size_t>(i);
            EXPECT_EQ(stored, seen[k].get()) << "caller " << i;
            created += mine[k].get() == stored ? 1 : 0;
        }
        EXPECT_EQ(firstPublishes ? 0 : 1, created);
        registry.Close();
    }
}

TEST_F(AdapterRegistry, AClosedRegistryStoresNothingUntilOpenedAgain)
{
    registry.Open();
    ASSERT_FALSE(registry.Claim("kept"));
    const Ice::ObjectAdapterPtr kept = NewAdapter();
    registry.Publish("kept", kept);
    ASSERT_FALSE(registry.Claim("late")); // a creation under way when the run ends

    const Tavix::AdapterRegistry::Map dropped = registry.Close();
    ASSERT_EQ(1u, dropped.size());
    EXPECT_EQ(kept, dropped.at("kept"));
    EXPECT_FALSE(registry.Find("kept"));

    registry.Publish("late", NewAdapter());
    EXPECT_FALSE(registry.Find("late"));
    // The late claim has ended: the name is free for the next caller, not held up.
    EXPECT_FALSE(registry.Claim("late"));
    registry.Abandon("late");

    // A new run starts empty and stores again.
    registry.Open();
    EXPECT_FALSE(registry.Find("kept"));
    ASSERT_FALSE(registry.Claim("kept"));
    const Ice::ObjectAdapterPtr again = NewAdapter();
    registry.Publish("kept", again);
    EXPECT_EQ(again.get(), registry.Find("kept"));
    EXPECT_EQ(again, registry.Claim("kept"));
}

// Lookups while other names are stored: every lookup finds what was stored before it and
// nothing half-made. A lookup that reads the map without the lock races with the insertions,
// which ThreadSanitizer reports on the first overlap.
TEST_F(AdapterRegistry, LookupsWhileNamesAreStoredSeeWholeEntries)
{
    registry.Open();
    const Ice::ObjectAdapterPtr adapter = NewAdapter();
    const int names = 2000;
    atomic<int> stored{0};
    atomic<bool> wrong{false};
    thread finder([&] {
        while (stored < names)
        {
            const int known = stored;
            for (int i = 0; i < known; i += 97)
            {
                if (registry.Find("n" + to_string(i)) != adapter.get())
                {
                    wrong = true;
                }
            }
            registry.Find("none");
        }
    });
    for (int i = 0; i < names; ++i)
    {
        const string name = "n" + to_string(i);
        EXPECT_FALSE(registry.Claim(name)); // no one else claims it: never an adapter found here
        registry.Publish(name, adapter);
        ++stored;
    }
    finder.join();
    EXPECT_FALSE(wrong);
    registry.Close();
    adapter->destroy();
}

}
