// The background worker: runs at once and then when its work asks, again at Wake, and its
// destructor stops and joins it, also while it waits for a Wake that never comes.

#include "support/BackgroundWorker.h"
#include "Bounded.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace std;
using namespace TavixTest;

namespace
{

typedef Tavix::BackgroundWorker Worker;

// Waits, bounded, until the count reaches n.
bool
Reaches(const atomic<int>& count, int n)
{
    for (int i = 0; i < 2000 && count < n; ++i)
    {
        this_thread::sleep_for(chrono::milliseconds(5));
    }
    return count >= n;
}

TEST(BackgroundWorker, RunsAtOnceThenWhenAskedAndAtWake)
{
    auto calls = make_shared<atomic<int>>(0);
    Worker* const worker = new Worker([calls] {
        // The second call asks to be woken, never by time.
        return ++*calls < 2 ? Worker::Clock::now() : Worker::Clock::time_point::max();
    });
    ASSERT_TRUE(Reaches(*calls, 2));
    worker->Wake();
    ASSERT_TRUE(Reaches(*calls, 3));
    EXPECT_TRUE(ReturnsWithin([worker] { delete worker; }));
}

TEST(BackgroundWorker, DestructionStopsItWhateverItWaitsFor)
{
    for (const bool forever : {false, true})
    {
        SCOPED_TRACE(forever ? "waiting for a wake" : "waiting for an hour");
        auto calls = make_shared<atomic<int>>(0);
        Worker* const worker = new Worker([calls, forever] {
            ++*calls;
            return forever ? Worker::Clock::time_point::max() : Worker::Clock::now() + chrono::hours(1);
        });
        ASSERT_TRUE(Reaches(*calls, 1));
        EXPECT_TRUE(ReturnsWithin([worker] { delete worker; })) << "the destructor did not stop it";
        EXPECT_EQ(1, *calls);
    }
}

// The destructor returns only once the work under way has ended: the work belongs to the
// object that owns the worker, and must not outlive it.
TEST(BackgroundWorker, DestructionWaitsForTheWorkUnderWay)
{
    auto started = make_shared<atomic<int>>(0);
    auto finished = make_shared<atomic<bool>>(false);
    auto release = make_shared<atomic<bool>>(false);
    Worker* const worker = new Worker([started, finished, release] {
        ++*started;
        for (int i = 0; i < 2000 && !*release; ++i)
        {
            this_thread::sleep_for(chrono::milliseconds(1));
        }
        *finished = true;
        return Worker::Clock::time_point::max();
    });
    ASSERT_TRUE(Reaches(*started, 1));
    thread releaser([release] {
        this_thread::sleep_for(chrono::milliseconds(50));
        *release = true;
    });
    EXPECT_TRUE(ReturnsWithin([worker] { delete worker; }));
    EXPECT_TRUE(*finished) << "the destructor returned while its work still ran";
    releaser.join();
}

}
