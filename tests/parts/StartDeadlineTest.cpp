// The start's bound on its own, told of the run by a state machine: a run not ready within it
// is shut down as a failed start, never before the bound, and never once it is ready or on
// its way down. The bound is the run's settings' (a service's, where the properties set none).

#include "CaptureLogger.h"
#include "MachineParts.h"
#include "run/StartDeadline.h"
#include "settings/Configuration.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace std;
using namespace Tavix;
using namespace TavixTest;

namespace
{

class StartDeadlineTest : public testing::Test
{
protected:
    StartDeadlineTest()
    {
        run_.startTimedOut = [] { return true; };
        run_.requestShutdown = [this](ShutdownOrigin origin) {
            {
                lock_guard<mutex> lock(mutex_);
                requests_.push_back(origin);
            }
            requested_.notify_all();
        };
    }

    // A run of these parts watched by the deadline its settings make, which it must have.
    void Begin(MachineParts& parts, int seconds)
    {
        RunBegin run = run_;
        run.settings.startTimeout = seconds;
        RunStateMachine& machine = parts.machine;
        run.startTimedOut = [&machine] { return machine.StartTimedOut(); };
        const RunObserverPtr deadline = StartDeadline::Create(run);
        ASSERT_TRUE(deadline);
        parts.machine.BeginLaunch({});
        parts.machine.EnterRun(run, {deadline});
    }

    // The shutdowns the deadline asked for within the wait.
    vector<ShutdownOrigin> RequestsWithin(chrono::milliseconds wait)
    {
        unique_lock<mutex> lock(mutex_);
        requested_.wait_for(lock, wait, [this] { return !requests_.empty(); });
        return requests_;
    }

    CaptureLoggerPtr logger_ = new CaptureLogger;
    TestRun test_{logger_};
    RunBegin run_ = test_.begin;
    mutex mutex_;
    condition_variable requested_;
    vector<ShutdownOrigin> requests_;
};

TEST_F(StartDeadlineTest, ARunNotReadyWithinTheBoundIsShutDownAsAFailedStartNotBefore)
{
    MachineParts parts;
    Begin(parts, 1);
    // The bound is in seconds: half of it goes by with no request.
    EXPECT_EQ(vector<ShutdownOrigin>(), RequestsWithin(chrono::milliseconds(500)));
    EXPECT_EQ(vector<ShutdownOrigin>{ShutdownOrigin::StartTimeout}, RequestsWithin(chrono::seconds(20)));
    EXPECT_NE(string::npos, logger_->Errors().find("the limit set by Tavix.StartTimeout")) << logger_->Errors();
    parts.End();
}

TEST_F(StartDeadlineTest, ReadinessOrAShutdownEndsTheWait)
{
    const struct
    {
        const char* name;
        function<void(RunStateMachine&)> before; // what the run does at once
    } cases[] = {
        {"ready", [](RunStateMachine& m) { m.BusinessEnded(BusinessEnd::Returned, string()); }},
        {"shut down", [](RunStateMachine& m) { m.RequestShutdown(ShutdownOrigin::Terminate); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MachineParts parts;
        Begin(parts, 1);
        c.before(parts.machine);
        // Past the bound, with half of it to spare.
        EXPECT_EQ(vector<ShutdownOrigin>(), RequestsWithin(chrono::milliseconds(1500)));
        EXPECT_EQ("", logger_->Errors());
        parts.End();
    }
}

// The bound is read once, with the others: a service's default where the properties say
// nothing, and none where the properties say one that the run's settings do not have.
TEST_F(StartDeadlineTest, TheBoundIsTheRunsSettings)
{
    ConfigurationSource source;
    source.args = {"host"};
    source.asService = [](int) { return true; };
    RunBegin service = run_;
    service.settings = ReadConfiguration(source).settings;
    EXPECT_TRUE(StartDeadline::Create(service));

    RunBegin unbounded = run_;
    unbounded.properties = Ice::createProperties();
    unbounded.properties->setProperty("Tavix.StartTimeout", "1");
    unbounded.settings.startTimeout = 0;
    EXPECT_FALSE(StartDeadline::Create(unbounded));
}

}
