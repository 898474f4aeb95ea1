// systemd's watchdog with the run's state machine, which passes each answer on to systemd's
// notifier: a WATCHDOG=1 only for a ping that the server answered within a quarter of the
// interval, none for a ping refused at once (its adapter deactivated) nor for one answered later
// than the quarter.

#include "CaptureLogger.h"
#include "MachineParts.h"
#include "NotifySocket.h"
#include "service/SystemdNotifier.h"
#include "service/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace std;
using namespace Tavix;
using namespace TavixTest;

namespace
{

const char* const warned = "did not answer the watchdog's ping";

class WatchdogTest : public testing::Test
{
protected:
    WatchdogTest()
    {
        setenv("NOTIFY_SOCKET", notify_.Path().c_str(), 1);
        // Where a notification systemd did not take is reported.
        Ice::setProcessLogger(logger_);
        // No servant: the watchdog's identity is not found, which is an answer all the same.
        adapter_ = test_.communicator->createObjectAdapterWithEndpoints("Watched", "tcp -h 127.0.0.1 -p 0");
        adapter_->activate();
    }

    // The shutdown stops the pings, and the end of the launch lets go of the watchdog.
    ~WatchdogTest()
    {
        parts_.End();
        unsetenv("NOTIFY_SOCKET");
    }

    // A run watched by a watchdog with this interval (and this way to ping, when given), with
    // the adapter active; systemd hears of the run from its notifier.
    void Watch(chrono::microseconds interval, Watchdog::Ping ping = Watchdog::Ping())
    {
        parts_.machine.BeginLaunch({make_shared<SystemdNotifier>()});
        RunStateMachine& machine = parts_.machine;
        const RunObserverPtr watchdog = make_shared<Watchdog>(
            logger_, interval, [&machine](bool answered) { return machine.WatchdogPinged(answered); }, ping);
        parts_.machine.EnterRun(test_.begin, {watchdog});
        parts_.machine.AdapterActive("Watched", adapter_);
    }

    int Fed(chrono::milliseconds window)
    {
        int fed = 0;
        for (const string& m : notify_.During(window))
        {
            fed += m == "WATCHDOG=1";
        }
        return fed;
    }

    int Warnings() const
    {
        int warnings = 0;
        for (const LogEntry& e : logger_->Entries())
        {
            warnings += e.kind == LogEntry::Warning && e.text.find(warned) != string::npos;
        }
        return warnings;
    }

    NotifySocket notify_;
    CaptureLoggerPtr logger_ = new CaptureLogger;
    TestRun test_{logger_};
    MachineParts parts_; // before the communicator goes
    Ice::ObjectAdapterPtr adapter_;
};

TEST_F(WatchdogTest, APingTheServerAnswersEarnsAWatchdogNotification)
{
    Watch(chrono::seconds(2));
    EXPECT_EQ("WATCHDOG=1", notify_.Next(chrono::seconds(10)));
    EXPECT_EQ("", logger_->Errors());
}

// A servant that answers each ping a second late.
class LatePing : public Ice::Object
{
public:
    virtual void ice_ping(const Ice::Current&) const { this_thread::sleep_for(chrono::seconds(1)); }
};

// The first adapter is the one pinged: one made later (with a thread pool of its own, say) that
// answers late does not stop the server's notifications.
TEST_F(WatchdogTest, TheFirstAdapterIsTheOnePinged)
{
    Watch(chrono::seconds(2));
    const Ice::ObjectAdapterPtr later =
        test_.communicator->createObjectAdapterWithEndpoints("Later", "tcp -h 127.0.0.1 -p 0");
    later->add(new LatePing, Ice::stringToIdentity("Tavix/watchdog"));
    later->activate();
    parts_.machine.AdapterActive("Later", later);
    // A ping that went out before the later adapter came may still be reported.
    notify_.During(chrono::milliseconds(1500));
    EXPECT_EQ("WATCHDOG=1", notify_.Next(chrono::seconds(10)));
}

TEST_F(WatchdogTest, APingRefusedAtOnceEarnsNothing)
{
    Watch(chrono::milliseconds(400));
    adapter_->deactivate();
    adapter_->waitForDeactivate();
    // A ping answered before the adapter went may still be reported: its bound is 100 ms.
    notify_.During(chrono::milliseconds(500));
    EXPECT_EQ(0, Fed(chrono::seconds(2)));
    EXPECT_EQ(1, Warnings());
}

TEST_F(WatchdogTest, AnAnswerLaterThanTheQuarterEarnsNothing)
{
    // Answered, but 50 ms past the bound: as when Ice's timer is late on a busy machine.
    Watch(chrono::milliseconds(400), [](const Ice::ObjectPrx& target, chrono::milliseconds bound) {
        this_thread::sleep_for(bound + chrono::milliseconds(50));
        target->ice_ping();
    });
    EXPECT_EQ(0, Fed(chrono::seconds(2)));
    EXPECT_EQ(1, Warnings());
}

// One warning for each run of late answers: a pool that answers in time again and then falls
// behind again is warned of again.
TEST_F(WatchdogTest, APoolLateAgainAfterItRecoveredIsWarnedOfAgain)
{
    auto pings = make_shared<atomic<int>>(0);
    Watch(chrono::milliseconds(400), [pings](const Ice::ObjectPrx&, chrono::milliseconds bound) {
        // Two late, two at once, in turn.
        if ((*pings)++ % 4 < 2)
        {
            this_thread::sleep_for(bound + chrono::milliseconds(50));
        }
    });
    EXPECT_GE(Fed(chrono::seconds(3)), 1);
    EXPECT_GE(Warnings(), 2);
}

}
