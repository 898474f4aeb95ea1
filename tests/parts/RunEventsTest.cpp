// The stream of kernel events: every observer hears every event once, in the order the
// events were posted, one delivery at a time, and never with the stream's lock held.

#include "Bounded.h"
#include "run/RunEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std;
using namespace TavixTest;

namespace
{

// Records the statuses of RunEnded, the event used as a numbered message here.
class Recorder : public Tavix::RunObserver
{
public:
    virtual void RunEnded(int status, Tavix::RunClock::duration)
    {
        if (++inside_ != 1)
        {
            overlapped_ = true;
        }
        if (during_)
        {
            during_(status);
        }
        {
            lock_guard<mutex> lock(mutex_);
            heard_.push_back(status);
        }
        --inside_;
    }

    vector<int> Heard() const
    {
        lock_guard<mutex> lock(mutex_);
        return heard_;
    }

    function<void(int)> during_;
    atomic<bool> overlapped_{false};

private:
    mutable mutex mutex_;
    vector<int> heard_;
    atomic<int> inside_{0};
};

Tavix::RunEvents::Event
Numbered(int n)
{
    return [n](Tavix::RunObserver& o) { o.RunEnded(n, Tavix::RunClock::duration::zero()); };
}

TEST(RunEvents, EveryObserverHearsEveryEventOnceInOrder)
{
    auto events = make_shared<Tavix::RunEvents>();
    auto first = make_shared<Recorder>();
    auto second = make_shared<Recorder>();
    events->Observe({first});
    events->Join({second});
    // One posted from inside a delivery comes after the one being delivered, not inside it.
    first->during_ = [events](int n) {
        if (n == 1)
        {
            events->Say(Numbered(2));
        }
    };
    ASSERT_TRUE(ReturnsWithin([events] {
        events->Say(Numbered(1));
        events->Post(Numbered(3));
        events->Deliver();
    })) << "an event said from inside a delivery blocked it";
    const vector<int> expected = {1, 2, 3};
    EXPECT_EQ(expected, first->Heard());
    EXPECT_EQ(expected, second->Heard());

    // Observers let go of hear nothing more.
    events->Observe({});
    events->Say(Numbered(4));
    EXPECT_EQ(expected, first->Heard());
}

TEST(RunEvents, ThreadsThatSayAtOnceAreDeliveredOneAtATimeEachInItsOrder)
{
    Tavix::RunEvents events;
    auto recorder = make_shared<Recorder>();
    events.Observe({recorder});
    const int threads = 4;
    const int each = 2000;
    vector<thread> sayers;
    for (int t = 0; t < threads; ++t)
    {
        sayers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
            {
                events.Say(Numbered(t * each + i));
            }
        });
    }
    for (thread& t : sayers)
    {
        t.join();
    }
    events.Drain();
    const vector<int> heard = recorder->Heard();
    ASSERT_EQ(static_cast<size_t>(threads * each), heard.size());
    EXPECT_FALSE(recorder->overlapped_) << "two deliveries ran at once";
    vector<int> last(threads, -1);
    for (const int n : heard)
    {
        EXPECT_LT(last[static_cast<size_t>(n / each)], n) << "a thread's events out of order";
        last[static_cast<size_t>(n / each)] = n;
    }
}

// An observer that waits for another thread to post and to join would wait for ever if the
// stream held its lock while the observer runs; Drain waits for the delivery under way.
TEST(RunEvents, NoLockIsHeldWhileAnObserverRuns)
{
    auto events = make_shared<Tavix::RunEvents>();
    auto recorder = make_shared<Recorder>();
    events->Observe({recorder});
    mutex m;
    condition_variable cv;
    bool release = false;
    atomic<bool> entered{false};
    recorder->during_ = [&, events](int n) {
        if (n != 1)
        {
            return;
        }
        EXPECT_TRUE(ReturnsWithin([events] {
            events->Post(Numbered(2));
            events->Join({});
        })) << "the stream's lock was held during a delivery";
        entered = true;
        unique_lock<mutex> lock(m);
        cv.wait_for(lock, chrono::seconds(10), [&] { return release; });
    };
    thread deliverer([events] { events->Say(Numbered(1)); });
    for (int i = 0; i < 2000 && !entered; ++i)
    {
        this_thread::sleep_for(chrono::milliseconds(5));
    }
    ASSERT_TRUE(entered);
    // Drain does not return while the first delivery waits.
    atomic<bool> drained{false};
    thread drainer([&] {
        events->Drain();
        drained = true;
    });
    this_thread::sleep_for(chrono::milliseconds(50));
    EXPECT_FALSE(drained);
    {
        lock_guard<mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    deliverer.join();
    drainer.join();
    EXPECT_TRUE(drained);
    // The event posted meanwhile was delivered by the thread that was delivering.
    const vector<int> expected = {1, 2};
    EXPECT_EQ(expected, recorder->Heard());
    // The observer's callback holds the stream, which holds the observer: let go of it.
    events->Observe({});
}

}
