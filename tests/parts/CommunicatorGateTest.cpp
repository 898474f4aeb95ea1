// The gate over the communicator: uses see it only while open, and closing waits for every
// use under way, however the last one and the close meet.

#include "Bounded.h"
#include "kernel/CommunicatorGate.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace std;
using namespace TavixTest;

namespace
{

class Gate : public testing::Test
{
protected:
    Ice::CommunicatorHolder holder{Ice::initialize()};
    // Shared with a close that never returns (the thread ReturnsWithin leaves behind).
    shared_ptr<Tavix::CommunicatorGate> owned = make_shared<Tavix::CommunicatorGate>();
    Tavix::CommunicatorGate& gate = *owned;

    function<void()> Close()
    {
        shared_ptr<Tavix::CommunicatorGate> g = owned;
        return [g] { g->Close(); };
    }
};

TEST_F(Gate, UsesSeeTheCommunicatorOnlyWhileOpen)
{
    typedef Tavix::CommunicatorGate::Use Use;
    EXPECT_FALSE(gate.IsOpen());
    EXPECT_FALSE(Use(gate));

    gate.Open(holder.communicator().get());
    EXPECT_TRUE(gate.IsOpen());
    {
        Use use(gate);
        ASSERT_TRUE(use);
        EXPECT_EQ(holder.communicator().get(), use.get());
        // Leave and Enter around a call that must not hold up the close.
        use.Leave();
        EXPECT_FALSE(use);
        EXPECT_TRUE(use.Enter());
        use.Leave();
        ASSERT_TRUE(ReturnsWithin(Close())) << "a use that left still held up the close";
        EXPECT_FALSE(use.Enter());
    }
    EXPECT_FALSE(gate.IsOpen());
    EXPECT_FALSE(Use(gate));
    // Closing a closed gate does not wait.
    EXPECT_TRUE(ReturnsWithin(Close()));
}

TEST_F(Gate, CloseWaitsForTheUseUnderWay)
{
    gate.Open(holder.communicator().get());
    auto use = make_shared<Tavix::CommunicatorGate::Use>(gate);
    ASSERT_TRUE(*use);
    auto done = make_shared<promise<void>>();
    future<void> closed = done->get_future();
    shared_ptr<Tavix::CommunicatorGate> g = owned;
    thread([g, done] {
        g->Close();
        done->set_value();
    }).detach();
    // New uses are refused as soon as the close has begun; the one under way holds it up.
    for (int i = 0; i < 2000 && gate.IsOpen(); ++i)
    {
        this_thread::sleep_for(chrono::milliseconds(5));
    }
    ASSERT_FALSE(gate.IsOpen());
    EXPECT_FALSE(Tavix::CommunicatorGate::Use(gate));
    EXPECT_EQ(future_status::timeout, closed.wait_for(chrono::milliseconds(0)));
    use.reset();
    EXPECT_EQ(future_status::ready, closed.wait_for(chrono::seconds(10))) << "the last use out did not wake the close";
}

// The last use ends while the close begins: a lost wake-up leaves the close waiting for ever,
// which the bound turns into a failure.
TEST_F(Gate, TheLastUseAndTheCloseNeverMissEachOther)
{
    for (int round = 0; round < 500; ++round)
    {
        gate.Open(holder.communicator().get());
        atomic<bool> go{false};
        vector<thread> users;
        for (int i = 0; i < 3; ++i)
        {
            users.emplace_back([&] {
                while (!go)
                {
                }
                // Uses one after another until the close turns them away.
                while (Tavix::CommunicatorGate::Use(gate))
                {
                }
            });
        }
        go = true;
        const bool closed = ReturnsWithin(Close());
        for (thread& t : users)
        {
            t.join(); // uses never block
        }
        ASSERT_TRUE(closed) << "round " << round;
    }
}

}
