// The business function's supervisor on its own: how each way a function ends is told to the
// run, what is logged, and the bounded wait for a function that keeps running.

#include "kernel/BusinessSupervisor.h"

#include "CaptureLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

// Small functions that each end in one way are handed to a supervisor, whose four callbacks stand
// for the run and record what it is told. The table test builds a new supervisor for each row,
// waits on a promise for the outcome, then for the function's return, and only then reads the
// counts and the log. The last test starts a function that blocks on a shared flag, lets a wait of
// zero seconds run out, then clears the flag and waits again before the supervisor goes.
void
Returns()
{
}
void
RaisesStd()
{
    throw runtime_error("boom");
}
void
RaisesIce()
{
    throw Ice::ObjectNotExistException(__FILE__, __LINE__);
}
// Used by two rows that differ only in what the shutdown callback answers: the same exception is a
// quiet end in one and a failure in the other.
void
RaisesDestroyed()
{
    throw Ice::CommunicatorDestroyedException(__FILE__, __LINE__);
}
// An int has no exception base class, so only a catch-all handler can take it.
void
RaisesInt()
{
    throw 7;
}

mutex holdMutex;
condition_variable holdChanged;
// Guarded by holdMutex; Holds blocks for as long as it is true.
bool held = true;

void
Holds()
{
    unique_lock<mutex> lock(holdMutex);
    // The predicate covers a release that comes before this wait begins, as well as spurious
    // wake-ups.
    holdChanged.wait(lock, [] { return !held; });
}

struct Outcome
{
    BusinessEnd how;
    string why;
};

TEST(BusinessSupervisor, EachWayAFunctionEndsIsToldToTheRunOnce)
{
    const struct
    {
        const char* name;
        void (*code)();
        bool shutdownUnderway;
        BusinessEnd how;
        string why; // a part of it
        bool logsError;
    } cases[] = {
        {"no function", nullptr, false, BusinessEnd::None, "", false},
        {"returns", &Returns, false, BusinessEnd::Returned, "", false},
        {"a standard exception", &RaisesStd, false, BusinessEnd::Failed, "business code raised an exception: boom",
         true},
        {"an Ice exception", &RaisesIce, false, BusinessEnd::Failed, "business code raised", true},
        {"an unknown exception", &RaisesInt, false, BusinessEnd::Failed, "business code raised an unknown exception",
         true},
        {"the shutdown's exception during a shutdown", &RaisesDestroyed, true, BusinessEnd::EndedByShutdown, "", false},
        {"the shutdown's exception with no shutdown", &RaisesDestroyed, false, BusinessEnd::Failed,
         "business code raised", true},
    };
    for (const auto& c : cases)
    {
        const TavixTest::CaptureLoggerPtr logger = new TavixTest::CaptureLogger;
        auto outcome = make_shared<promise<Outcome>>();
        auto told = make_shared<atomic<int>>(0);
        // A failure is told before it is logged: the errors logged by then.
        auto failing = make_shared<vector<string>>();
        const bool underway = c.shutdownUnderway;
        BusinessSupervisor supervisor(
            BusinessSupervisor::Run{[failing, logger](const string&) { failing->push_back(logger->Errors()); },
                                    [outcome, told](BusinessEnd how, const string& why) {
                                        // A promise takes one value and throws on a second, so
                                        // only the first call sets it; the count still shows a
                                        // repeated call.
                                        if (told->fetch_add(1) == 0)
                                        {
                                            outcome->set_value(Outcome{how, why});
                                        }
                                    },
                                    [underway] { return underway; }, [logger] { return logger; }});
        supervisor.Start(c.code, nullptr, false);
        future<Outcome> result = outcome->get_future();
        ASSERT_EQ(future_status::ready, result.wait_for(chrono::seconds(10))) << c.name;
        // The outcome arrives before the error is logged, so reading the log without this wait
        // could miss it.
        supervisor.WaitForReturn(10);
        const Outcome o = result.get();
        EXPECT_EQ(c.how, o.how) << c.name;
        // An empty expected text is found at position 0, so those rows accept any reason.
        EXPECT_NE(string::npos, o.why.find(c.why)) << c.name << ": " << o.why;
        EXPECT_EQ(1, told->load()) << c.name;
        EXPECT_EQ(c.logsError, !logger->Errors().empty()) << c.name << ": " << logger->Errors();
        // For a failure, one empty string means the first callback ran once, with no error logged
        // yet; other ends must not call it.
        EXPECT_EQ(c.how == BusinessEnd::Failed ? vector<string>{""} : vector<string>(), *failing) << c.name;
    }
}

TEST(BusinessSupervisor, TheWaitForAFunctionThatKeepsRunningIsBoundedAndWarns)
{
    const TavixTest::CaptureLoggerPtr process = new TavixTest::CaptureLogger;
    // The process logger and the run's logger are one object, so the warning is captured through
    // either.
    Ice::setProcessLogger(process);
    BusinessSupervisor supervisor(BusinessSupervisor::Run{[](const string&) {}, [](BusinessEnd, const string&) {},
                                                          [] { return false; }, [process] { return process; }});
    supervisor.Start(&Holds, nullptr, false);
    supervisor.WaitForReturn(0);
    bool warned = false;
    for (const TavixTest::LogEntry& e : process->Entries())
    {
        warned = warned || (e.kind == TavixTest::LogEntry::Warning &&
                            e.text.find("business code still running 0 s after the run ended") != string::npos);
    }
    EXPECT_TRUE(warned);
    {
        lock_guard<mutex> lock(holdMutex);
        held = false;
    }
    holdChanged.notify_all();
    supervisor.WaitForReturn(10); // returns once the function has: the supervisor may go then
}

}
