// systemd's watchdog on its own, told of the run by a state machine: a WATCHDOG=1 only for a
// ping that the server answered within a quarter of the interval, none for a ping refused at
// once (its adapter deactivated) nor for one answered later than the quarter.

#include "CaptureLogger.h"
#include "NotifySocket.h"
#include "kernel/RunStateMachine.h"
#include "service/Watchdog.h"

#include <gtest/gtest.h>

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
    WatchdogTest() : machine_(events_, gate_, adapters_)
    {
        setenv("NOTIFY_SOCKET", notify_.Path().c_str(), 1);
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        init.logger = logger_;
        communicator_ = Ice::initialize(init);
        run_.communicator = communicator_;
        run_.properties = communicator_->getProperties();
        // No servant: the watchdog's identity is not found, which is an answer all the same.
        adapter_ = communicator_->createObjectAdapterWithEndpoints("Watched", "tcp -h 127.0.0.1 -p 0");
        adapter_->activate();
    }

    ~WatchdogTest()
    {
        // The shutdown stops the pings, and the end of the launch lets go of the watchdog.
        machine_.BeginShutdown(ShutdownOrigin::Stop);
        machine_.EndRun();
        machine_.LeaveRun(true);
        machine_.EndLaunch(EXIT_SUCCESS);
        communicator_->destroy();
        unsetenv("NOTIFY_SOCKET");
    }

    // A run watched by this watchdog, with the adapter active.
    void Watch(const RunObserverPtr& watchdog)
    {
        machine_.BeginLaunch({});
        machine_.EnterRun(run_, {watchdog});
        machine_.AdapterActive("Watched", adapter_);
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
    RunEvents events_;
    CommunicatorGate gate_;
    AdapterRegistry adapters_;
    RunStateMachine machine_;
    Ice::CommunicatorPtr communicator_;
    Ice::ObjectAdapterPtr adapter_;
    RunBegin run_;
};

TEST_F(WatchdogTest, APingTheServerAnswersEarnsAWatchdogNotification)
{
    Watch(make_shared<Watchdog>(logger_, chrono::seconds(2)));
    EXPECT_EQ("WATCHDOG=1", notify_.Next(chrono::seconds(10)));
}

TEST_F(WatchdogTest, APingRefusedAtOnceEarnsNothing)
{
    Watch(make_shared<Watchdog>(logger_, chrono::milliseconds(400)));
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
    Watch(make_shared<Watchdog>(logger_, chrono::milliseconds(400),
                                [](const Ice::ObjectPrx& target, chrono::milliseconds bound) {
                                    this_thread::sleep_for(bound + chrono::milliseconds(50));
                                    target->ice_ping();
                                }));
    EXPECT_EQ(0, Fed(chrono::seconds(2)));
    EXPECT_EQ(1, Warnings());
}

}
