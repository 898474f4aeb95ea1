// The run's state machine on its own: what a shutdown request does in each state, readiness,
// the gate and the registry opened and closed by the run's own transitions, and the figures
// its events carry.

#include "MachineParts.h"
#include "kernel/RunStateMachine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

using namespace std;
using namespace Tavix;

namespace
{

class Recorder : public RunObserver
{
public:
    virtual void StateChanged(RunState state) { Add("state " + to_string(static_cast<int>(state))); }
    virtual void RunBegun(const RunBegin&) { Add("begun"); }
    virtual void AdapterActive(const string& name, const Ice::ObjectAdapterPtr&) { Add("adapter " + name); }
    virtual void Ready(chrono::milliseconds) { Add("ready"); }
    virtual void ShutdownRequested(ShutdownOrigin origin, const string& why, bool wasReady)
    {
        Add(string("shutdown ") + OriginName(origin) + (wasReady ? " ready" : ""));
        lock_guard<mutex> lock(mutex_);
        whys_.push_back(why);
    }
    virtual void RunEnded(int status, RunClock::duration sinceShutdown)
    {
        lock_guard<mutex> lock(mutex_);
        heard_.push_back("ended " + to_string(status));
        sinceShutdown_ = sinceShutdown;
    }
    virtual void LaunchEnded(const LaunchEnd& end)
    {
        lock_guard<mutex> lock(mutex_);
        end_ = end;
        heard_.push_back("launch ended");
    }

    vector<string> Heard()
    {
        lock_guard<mutex> lock(mutex_);
        return heard_;
    }
    RunClock::duration sinceShutdown_{};
    LaunchEnd end_{};
    vector<string> whys_; // what each shutdown request said

private:
    void Add(const string& what)
    {
        lock_guard<mutex> lock(mutex_);
        heard_.push_back(what);
    }
    mutex mutex_;
    vector<string> heard_;
};

string
State(RunState state)
{
    return "state " + to_string(static_cast<int>(state));
}

class RunStateMachineTest : public ::testing::Test
{
protected:
    void Launch() { machine_.BeginLaunch({recorder_}); }
    ShutdownOrigin Enter() { return machine_.EnterRun(run_, {}); }

    TavixTest::MachineParts parts_;
    CommunicatorGate& gate_ = parts_.gate;
    AdapterRegistry& adapters_ = parts_.adapters;
    RunStateMachine& machine_ = parts_.machine;
    TavixTest::TestRun test_;
    Ice::CommunicatorPtr communicator_ = test_.communicator;
    RunBegin run_ = test_.begin;
    shared_ptr<Recorder> recorder_ = make_shared<Recorder>();
};

TEST_F(RunStateMachineTest, WhatAShutdownRequestDoesInEachState)
{
    typedef RunStateMachine::Request Request;
    const struct
    {
        const char* name;
        int steps; // 0 idle, 1 starting, 2 running, 3 shutting down, 4 ended
        bool nohup;
        ShutdownOrigin origin;
        Request expected;
    } cases[] = {
        {"Stop before any launch", 0, false, ShutdownOrigin::Stop, Request::Refused},
        {"a signal before any launch", 0, false, ShutdownOrigin::Interrupt, Request::Dropped},
        {"Stop while starting", 1, false, ShutdownOrigin::Stop, Request::Refused},
        {"a signal while starting", 1, false, ShutdownOrigin::Terminate, Request::Kept},
        {"Stop while running", 2, false, ShutdownOrigin::Stop, Request::Begun},
        {"a hangup while running", 2, false, ShutdownOrigin::Hangup, Request::Begun},
        {"a hangup under Ice.Nohup", 2, true, ShutdownOrigin::Hangup, Request::Dropped},
        {"Stop while shutting down", 3, false, ShutdownOrigin::Stop, Request::Dropped},
        {"Stop after the run", 4, false, ShutdownOrigin::Stop, Request::Dropped},
    };
    for (const auto& c : cases)
    {
        TavixTest::MachineParts parts;
        RunStateMachine& machine = parts.machine;
        RunBegin run = run_;
        run.settings.nohup = c.nohup;
        if (c.steps >= 1)
        {
            machine.BeginLaunch({});
        }
        if (c.steps >= 2)
        {
            machine.EnterRun(run, {});
        }
        if (c.steps >= 3)
        {
            machine.BeginShutdown(ShutdownOrigin::Other);
        }
        if (c.steps >= 4)
        {
            machine.ReturnStatus();
            machine.LeaveRun(true);
        }
        EXPECT_EQ(c.expected, machine.RequestShutdown(c.origin)) << c.name;
    }
}

TEST_F(RunStateMachineTest, ASignalWhileStartingShutsTheRunDownAsItBegins)
{
    Launch();
    ASSERT_EQ(RunStateMachine::Request::Kept, machine_.RequestShutdown(ShutdownOrigin::Interrupt));
    EXPECT_EQ(ShutdownOrigin::Interrupt, Enter());
    EXPECT_EQ(
        (vector<string>{State(RunState::Starting), State(RunState::Running), "begun", State(RunState::ShuttingDown),
                        string("shutdown ") + OriginName(ShutdownOrigin::Interrupt)}),
        recorder_->Heard());
}

TEST_F(RunStateMachineTest, AHangupWhileStartingCountsOnlyWithoutNohup)
{
    for (const bool nohup : {false, true})
    {
        TavixTest::MachineParts parts;
        RunStateMachine& machine = parts.machine;
        RunBegin run = run_;
        run.settings.nohup = nohup;
        machine.BeginLaunch({});
        machine.RequestShutdown(ShutdownOrigin::Hangup);
        EXPECT_EQ(nohup ? ShutdownOrigin::None : ShutdownOrigin::Hangup, machine.EnterRun(run, {})) << nohup;
    }
}

// Whether a SIGHUP counts is known only once the run has read Ice.Nohup: a later signal takes
// a hangup's place, never that of one that counts whatever the settings.
TEST_F(RunStateMachineTest, ASignalKeptWhileStartingIsNotReplacedByAHangup)
{
    const struct
    {
        ShutdownOrigin first;
        ShutdownOrigin second;
        ShutdownOrigin expected; // under Ice.Nohup
    } cases[] = {
        {ShutdownOrigin::Terminate, ShutdownOrigin::Hangup, ShutdownOrigin::Terminate},
        {ShutdownOrigin::Interrupt, ShutdownOrigin::Hangup, ShutdownOrigin::Interrupt},
        {ShutdownOrigin::Hangup, ShutdownOrigin::Terminate, ShutdownOrigin::Terminate},
        {ShutdownOrigin::Hangup, ShutdownOrigin::Hangup, ShutdownOrigin::None},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(string(OriginName(c.first)) + " then " + OriginName(c.second));
        TavixTest::MachineParts parts;
        RunStateMachine& machine = parts.machine;
        RunBegin run = run_;
        run.settings.nohup = true;
        machine.BeginLaunch({});
        EXPECT_EQ(RunStateMachine::Request::Kept, machine.RequestShutdown(c.first));
        EXPECT_EQ(RunStateMachine::Request::Kept, machine.RequestShutdown(c.second));
        EXPECT_EQ(c.expected, machine.EnterRun(run, {}));
    }
}

// The same object runs again after a run left by an exception: what the business function of
// the last run did is not this run's.
TEST_F(RunStateMachineTest, ARunAfterAFailedOneStartsClean)
{
    Launch();
    Enter();
    machine_.BusinessEnded(BusinessEnd::Failed, "boom");
    machine_.BeginShutdown(ShutdownOrigin::BusinessFailure);
    EXPECT_EQ(EXIT_FAILURE, machine_.ReturnStatus());
    machine_.LeaveRun(false);
    machine_.EndLaunch(EXIT_FAILURE);
    ASSERT_FALSE(machine_.HasEnded());

    auto again = make_shared<Recorder>();
    machine_.BeginLaunch({again});
    machine_.EnterRun(run_, {});
    machine_.BusinessEnded(BusinessEnd::Returned, string());
    EXPECT_FALSE(machine_.BusinessFailed());
    machine_.BeginShutdown(ShutdownOrigin::Stop);
    EXPECT_EQ(EXIT_SUCCESS, machine_.ReturnStatus());
    machine_.LeaveRun(true);
    machine_.EndLaunch(EXIT_SUCCESS);
    EXPECT_FALSE(again->end_.businessFailed);
    EXPECT_EQ(again->whys_, vector<string>{OriginName(ShutdownOrigin::Stop)});
}

TEST_F(RunStateMachineTest, ReadyWaitsForEveryNamedAdapterAndNeverComesOnceTheShutdownHasBegun)
{
    run_.settings.readyAdapters = {"A", "B"};
    Launch();
    Enter();
    machine_.AdapterActive("A", nullptr);
    machine_.BusinessEnded(BusinessEnd::Returned, string());
    const vector<string> before = recorder_->Heard();
    EXPECT_EQ(before.end(), find(before.begin(), before.end(), "ready"));
    machine_.AdapterActive("B", nullptr);
    EXPECT_EQ("ready", recorder_->Heard().back());

    // A second launch whose shutdown comes before its adapters.
    auto late = make_shared<Recorder>();
    machine_.BeginShutdown(ShutdownOrigin::Stop);
    machine_.ReturnStatus();
    machine_.LeaveRun(false);
    machine_.EndLaunch(0);
    machine_.BeginLaunch({late});
    machine_.EnterRun(run_, {});
    machine_.BeginShutdown(ShutdownOrigin::Stop);
    machine_.AdapterActive("A", nullptr);
    machine_.AdapterActive("B", nullptr);
    const vector<string> heard = late->Heard();
    EXPECT_EQ(heard.end(), find(heard.begin(), heard.end(), "ready"));
}

// Without named adapters, the run is ready once the business function has returned, or at
// once when there is none; never when it raised.
TEST_F(RunStateMachineTest, HowTheBusinessFunctionEndsSaysWhetherTheRunIsReady)
{
    const struct
    {
        BusinessEnd how;
        bool ready;
    } cases[] = {
        {BusinessEnd::None, true},
        {BusinessEnd::Returned, true},
        {BusinessEnd::Failed, false},
        {BusinessEnd::EndedByShutdown, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.how));
        TavixTest::MachineParts parts;
        auto heard = make_shared<Recorder>();
        parts.machine.BeginLaunch({heard});
        parts.machine.EnterRun(run_, {});
        parts.machine.BusinessEnded(c.how, "why");
        const vector<string> events = heard->Heard();
        EXPECT_EQ(c.ready, find(events.begin(), events.end(), "ready") != events.end());
        parts.End();
    }
}

// An adapter that becomes active while the shutdown goes on is still told of (the trace, the
// SCM's checkpoint); once the run has ended, none is.
TEST_F(RunStateMachineTest, AdaptersActiveUntilTheRunEndsAreToldOf)
{
    Launch();
    Enter();
    machine_.AdapterActive("Running", nullptr);
    machine_.BeginShutdown(ShutdownOrigin::Stop);
    machine_.AdapterActive("ShuttingDown", nullptr);
    machine_.ReturnStatus();
    machine_.LeaveRun(true);
    machine_.AdapterActive("Ended", nullptr);
    vector<string> adapters;
    for (const string& e : recorder_->Heard())
    {
        if (e.compare(0, 8, "adapter ") == 0)
        {
            adapters.push_back(e);
        }
    }
    EXPECT_EQ((vector<string>{"adapter Running", "adapter ShuttingDown"}), adapters);
}

TEST_F(RunStateMachineTest, TheGateAndTheRegistryOpenAndCloseWithTheRun)
{
    Launch();
    EXPECT_FALSE(gate_.IsOpen());
    Enter();
    EXPECT_TRUE(gate_.IsOpen());
    const Ice::ObjectAdapterPtr adapter = communicator_->createObjectAdapter("");
    ASSERT_FALSE(adapters_.Claim("A"));
    adapters_.Publish("A", adapter);
    EXPECT_EQ(adapter.get(), adapters_.Find("A"));

    machine_.BeginShutdown(ShutdownOrigin::Stop);
    machine_.ReturnStatus();
    machine_.LeaveRun(true);
    EXPECT_FALSE(gate_.IsOpen());
    EXPECT_EQ(nullptr, adapters_.Find("A"));
    EXPECT_TRUE(machine_.HasEnded());
    adapter->destroy();
}

TEST_F(RunStateMachineTest, TheEndsSayWhatHappenedAndTheShutdownIsTimedFromItsRequest)
{
    Launch();
    Enter();
    machine_.BusinessEnded(BusinessEnd::Failed, "boom");
    const auto before = RunClock::now();
    ASSERT_TRUE(machine_.BeginShutdown(ShutdownOrigin::BusinessFailure));
    EXPECT_EQ(EXIT_FAILURE, machine_.ReturnStatus());
    const auto bound = RunClock::now() - before;
    EXPECT_GE(recorder_->sinceShutdown_.count(), 0);
    EXPECT_LE(recorder_->sinceShutdown_, bound); // from the request, not from the clock's epoch
    machine_.LeaveRun(true);
    machine_.EndLaunch(EXIT_FAILURE);

    const LaunchEnd end = recorder_->end_;
    EXPECT_TRUE(end.ran);
    EXPECT_FALSE(end.ready);
    EXPECT_TRUE(end.shutdownBegun);
    EXPECT_TRUE(end.businessFailed);
    EXPECT_EQ(EXIT_FAILURE, end.status);
    EXPECT_TRUE(machine_.BusinessFailed());
    EXPECT_EQ("launch ended", recorder_->Heard().back());
}

// A business function that outlives its run and raises then still failed that run.
TEST_F(RunStateMachineTest, AFailureAfterTheRunStillCounts)
{
    Launch();
    Enter();
    machine_.BeginShutdown(ShutdownOrigin::Stop);
    machine_.ReturnStatus();
    machine_.LeaveRun(true);
    ASSERT_FALSE(machine_.BusinessFailed());
    machine_.BusinessEnded(BusinessEnd::Failed, "late");
    EXPECT_TRUE(machine_.BusinessFailed());
}

TEST_F(RunStateMachineTest, ARunnerThatFailsBeforeTheRunLeavesTheObjectToARetriedStart)
{
    Launch();
    machine_.RequestShutdown(ShutdownOrigin::Terminate); // kept for a run that never comes
    machine_.EndLaunch(EXIT_FAILURE);
    EXPECT_FALSE(recorder_->end_.ran);
    EXPECT_FALSE(machine_.HasEnded());
    // The retried launch starts clean: the signal kept for the failed one is gone.
    machine_.BeginLaunch({});
    EXPECT_EQ(ShutdownOrigin::None, machine_.EnterRun(run_, {}));
}

}

// A failure recorded before the shutdown (the start's bound passed, the business function
// raised) fails the run whatever origin its shutdown then has: a Stop from the logger that
// logs the failure, say. The bound's passing is a failure only of a run that is running and
// not ready yet.
TEST_F(RunStateMachineTest, AFailureRecordedBeforeTheShutdownFailsTheRunWhateverShutsItDown)
{
    const struct
    {
        const char* name;
        bool ready;           // the run became ready first
        bool shuttingDown;    // its shutdown began first
        bool businessFailure; // the business function's failure is recorded instead
        bool timedOut;        // what StartTimedOut says
        int status;
    } cases[] = {
        {"the bound passes while starting", false, false, false, true, EXIT_FAILURE},
        {"the bound passes once ready", true, false, false, false, EXIT_SUCCESS},
        {"the bound passes once on the way down", false, true, false, false, EXIT_SUCCESS},
        {"the business function raised", false, false, true, false, EXIT_FAILURE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunEvents events;
        CommunicatorGate gate;
        AdapterRegistry adapters;
        RunStateMachine machine(events, gate, adapters);
        const auto recorder = make_shared<Recorder>();
        machine.BeginLaunch({recorder});
        machine.EnterRun(run_, {});
        if (c.ready)
        {
            machine.BusinessEnded(BusinessEnd::Returned, string());
        }
        if (c.shuttingDown)
        {
            machine.BeginShutdown(ShutdownOrigin::Other);
        }
        if (c.businessFailure)
        {
            machine.RecordBusinessFailure("boom");
        }
        else
        {
            EXPECT_EQ(c.timedOut, machine.StartTimedOut());
        }
        machine.RequestShutdown(ShutdownOrigin::Stop);
        EXPECT_EQ(c.status, machine.ReturnStatus());
        machine.LeaveRun(true);
        machine.EndLaunch(c.status);
        EXPECT_EQ(c.timedOut, recorder->end_.startTimedOut);
        EXPECT_EQ(c.businessFailure, recorder->end_.businessFailed);
    }
}
