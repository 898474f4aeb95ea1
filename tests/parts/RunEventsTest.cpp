// The stream of kernel events: every observer hears every event once, in the order the
// events were posted, one delivery at a time, and never with the stream's lock held.

#include "Bounded.h"
#include "run/RunEvents.h"

#include "CaptureLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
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
            events->PostAndDeliver(Numbered(2));
        }
    };
    ASSERT_TRUE(ReturnsWithin([events] {
        events->PostAndDeliver(Numbered(1));
        events->Post(Numbered(3));
        events->Deliver();
    })) << "an event said from inside a delivery blocked it";
    const vector<int> expected = {1, 2, 3};
    EXPECT_EQ(expected, first->Heard());
    EXPECT_EQ(expected, second->Heard());

    // Observers let go of hear nothing more.
    events->Observe({});
    events->PostAndDeliver(Numbered(4));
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
                events.PostAndDeliver(Numbered(t * each + i));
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
    thread deliverer([events] { events->PostAndDeliver(Numbered(1)); });
    for (int i = 0; i < 2000 && !entered; ++i)
    {
        this_thread::sleep_for(chrono::milliseconds(5));
    }
    ASSERT_TRUE(entered);
    // Drain does not return while the first delivery waits, and returns once it has ended:
    // a delivery that handled one batch and never looked again would leave it waiting.
    auto drainedPromise = make_shared<promise<void>>();
    future<void> drained = drainedPromise->get_future();
    thread drainer([events, drainedPromise] {
        events->Drain();
        drainedPromise->set_value();
    });
    EXPECT_EQ(future_status::timeout, drained.wait_for(chrono::milliseconds(50)));
    {
        lock_guard<mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    if (drained.wait_for(chrono::seconds(10)) != future_status::ready)
    {
        deliverer.detach();
        drainer.detach();
        FAIL() << "Drain still waits 10 s after the delivery it waited for ended";
    }
    deliverer.join();
    drainer.join();
    // The event posted meanwhile was delivered by the thread that was delivering.
    const vector<int> expected = {1, 2};
    EXPECT_EQ(expected, recorder->Heard());
    // The observer's callback holds the stream, which holds the observer: let go of it.
    events->Observe({});
}

// Each event reaches the run's observers (the trace, the watchdog, the deadline) before the
// launch's own (the service manager).
TEST(RunEvents, TheRunsObserversHearEachEventBeforeTheLaunchs)
{
    Tavix::RunEvents events;
    mutex m;
    vector<string> order;
    auto launch = make_shared<Recorder>();
    auto run = make_shared<Recorder>();
    launch->during_ = [&](int) {
        lock_guard<mutex> lock(m);
        order.push_back("launch");
    };
    run->during_ = [&](int) {
        lock_guard<mutex> lock(m);
        order.push_back("run");
    };
    events.Observe({launch});
    events.Join({run});
    events.PostAndDeliver(Numbered(1));
    events.PostAndDeliver(Numbered(2));
    EXPECT_EQ((vector<string>{"run", "launch", "run", "launch"}), order);
    events.Observe({});
}

// An observer that raises is reported on the process logger, without flooding it, and the
// others still hear every event.
TEST(RunEvents, AnObserverThatRaisesIsReportedAndTheOthersStillHear)
{
    const TavixTest::CaptureLoggerPtr logger = new TavixTest::CaptureLogger;
    Ice::setProcessLogger(logger);
    Tavix::RunEvents events;
    auto raising = make_shared<Recorder>();
    raising->during_ = [](int) { throw runtime_error("full disk"); };
    auto after = make_shared<Recorder>();
    events.Observe({raising, after});
    const int said = 5;
    for (int i = 0; i < said; ++i)
    {
        events.PostAndDeliver(Numbered(i));
    }
    EXPECT_EQ(static_cast<size_t>(said), after->Heard().size());
    int lines = 0;
    for (const TavixTest::LogEntry& e : logger->Entries())
    {
        if (e.kind == TavixTest::LogEntry::Error && e.text.find("an observer of the run raised: full disk") == 0)
        {
            ++lines;
        }
    }
    EXPECT_GE(lines, 1);
    EXPECT_LT(lines, said) << "every failure had a line of its own";
    events.Observe({});
}

// Observers let go of while an event is being delivered are destroyed after the delivery,
// outside the stream's lock: their destructors may join threads that deliver.
class PostsWhenDestroyed : public Tavix::RunObserver
{
public:
    explicit PostsWhenDestroyed(Tavix::RunEvents& events, atomic<bool>& free) : events_(events), free_(free) {}
    ~PostsWhenDestroyed()
    {
        Tavix::RunEvents& events = events_;
        free_ = ReturnsWithin([&events] { events.Post(Numbered(9)); }, chrono::seconds(5));
    }
    virtual void RunEnded(int, Tavix::RunClock::duration)
    {
        // Another thread replaces the observers while this one is being delivered to.
        Tavix::RunEvents& events = events_;
        thread([&events] { events.Observe({}); }).join();
    }

private:
    Tavix::RunEvents& events_;
    atomic<bool>& free_;
};

TEST(RunEvents, ObserversLetGoOfDuringADeliveryAreDestroyedOutsideTheLock)
{
    static Tavix::RunEvents events; // outlives a destructor left blocked by the fault
    static atomic<bool> free{false};
    events.Observe({make_shared<PostsWhenDestroyed>(events, free)});
    ASSERT_TRUE(ReturnsWithin([] { events.PostAndDeliver(Numbered(1)); }, chrono::seconds(20)));
    EXPECT_TRUE(free) << "an observer was destroyed with the stream's lock held";
}

}
