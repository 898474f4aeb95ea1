// The service's control handler, the console handlers and the status the SCM is told, called as
// Windows would call them: Wine's ControlService refuses SHUTDOWN and PRESHUTDOWN, Wine never
// sends a console's close, logoff or shutdown event, and its SCM cannot be made to refuse a
// status or to meet two reports of STOPPED at once.

#include "platform/ConsoleEvents.h"
#include "platform/EventLogLogger.h"
#include "service/ScmReporter.h"
#include "service/ServiceControls.h"
#include "service/ServiceDetection.h"
#include "service/ServiceStatus.h"

#include <CaptureLogger.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tavix;
using Platform::SignalSettings;

namespace
{

// What a ServiceStatus sends, in place of the SCM, and from which thread; refuses every report
// when told to. Held, it keeps the reporting thread in its report once it has recorded it,
// until let go (bounded).
class Scm
{
public:
    explicit Scm(bool refuse = false) : refuse_(refuse) {}

    Platform::ServiceStatus::Report Report()
    {
        return [this](const SERVICE_STATUS& status) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                reports_.push_back(status);
                threads_.push_back(GetCurrentThreadId());
                changed_.notify_all();
                changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !held_; });
            }
            changed_.notify_all();
            if (refuse_)
            {
                SetLastError(ERROR_INVALID_HANDLE);
            }
            return !refuse_;
        };
    }

    // The first report from the index on that matches, within a bound; the index moves past it.
    SERVICE_STATUS Next(const std::function<bool(const SERVICE_STATUS&)>& matches)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        SERVICE_STATUS found = SERVICE_STATUS();
        const bool seen = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (; next_ < reports_.size(); ++next_)
            {
                if (matches(reports_[next_]))
                {
                    found = reports_[next_++];
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(seen) << "no such report";
        return found;
    }
    SERVICE_STATUS Next(DWORD state)
    {
        return Next([state](const SERVICE_STATUS& s) { return s.dwCurrentState == state; });
    }

    std::vector<SERVICE_STATUS> Reports()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    std::vector<DWORD> Threads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

    void Hold()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void LetGo()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    // The states reported, each once per stretch.
    std::vector<DWORD> States()
    {
        std::vector<DWORD> states;
        for (const SERVICE_STATUS& s : Reports())
        {
            if (states.empty() || states.back() != s.dwCurrentState)
            {
                states.push_back(s.dwCurrentState);
            }
        }
        return states;
    }

private:
    const bool refuse_;
    bool held_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SERVICE_STATUS> reports_;
    std::vector<DWORD> threads_;
    size_t next_ = 0;
};

RunBegin
BegunWith(int shutdownTimeout)
{
    RunBegin run;
    run.properties = Ice::createProperties();
    run.settings.shutdownTimeout = shutdownTimeout;
    return run;
}

LaunchEnd
EndedWith(int status, bool ran, bool businessFailed, bool startTimedOut = false)
{
    LaunchEnd end = LaunchEnd();
    end.status = status;
    end.ran = ran;
    end.businessFailed = businessFailed;
    end.startTimedOut = startTimedOut;
    return end;
}

SignalSettings
SignalsWith(bool nohup, int shutdownTimeout, bool service)
{
    SignalSettings settings;
    settings.nohup = nohup;
    settings.shutdownTimeout = shutdownTimeout;
    settings.service = service;
    return settings;
}

}

// Runs each control through a fresh ServiceControls and checks three things: the code returned to
// the SCM, the shutdown asked for, and whether the interrogate callback ran.
TEST(ServiceControls, EachControlDoesWhatItSays)
{
    struct Case
    {
        DWORD control;
        DWORD answer;
        ShutdownOrigin origin; // None: no shutdown asked for
        bool interrogated;
    };
    // PAUSE and PARAMCHANGE stand for controls that are not handled: they must return
    // ERROR_CALL_NOT_IMPLEMENTED and run neither callback.
    const Case cases[] = {
        {SERVICE_CONTROL_STOP, NO_ERROR, ShutdownOrigin::ServiceStop, false},
        {SERVICE_CONTROL_SHUTDOWN, NO_ERROR, ShutdownOrigin::ServiceShutdown, false},
        {SERVICE_CONTROL_PRESHUTDOWN, NO_ERROR, ShutdownOrigin::ServicePreshutdown, false},
        {SERVICE_CONTROL_INTERROGATE, NO_ERROR, ShutdownOrigin::None, true},
        {SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED, ShutdownOrigin::None, false},
        {SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED, ShutdownOrigin::None, false},
    };
    for (const Case& c : cases)
    {
        std::vector<ShutdownOrigin> requested;
        bool interrogated = false;
        // The callbacks hold references to the two locals above, which are declared first and so
        // outlive controls.
        Platform::ServiceControls controls([&](ShutdownOrigin o) { requested.push_back(o); },
                                           [&] { interrogated = true; });
        // Through the function the SCM calls, with the object as its context.
        EXPECT_EQ(Platform::ServiceControls::Handler(c.control, 0, nullptr, &controls), c.answer) << c.control;
        EXPECT_EQ(interrogated, c.interrogated) << c.control;
        if (c.origin == ShutdownOrigin::None)
        {
            EXPECT_TRUE(requested.empty()) << c.control;
        }
        else
        {
            // Comparing the whole vector also proves that the shutdown was requested exactly once.
            EXPECT_EQ(requested, std::vector<ShutdownOrigin>{c.origin}) << c.control;
        }
    }
}

// EXPECT_STREQ compares the text, not the pointers. Terminate and Hangup are expected under their
// console meanings, "console closed" and "logoff".
TEST(ServiceControls, OriginsHaveTheirOwnNames)
{
    EXPECT_STREQ(OriginName(ShutdownOrigin::ServiceStop), "service stop");
    EXPECT_STREQ(OriginName(ShutdownOrigin::ServiceShutdown), "service shutdown");
    EXPECT_STREQ(OriginName(ShutdownOrigin::ServicePreshutdown), "service preshutdown");
    EXPECT_STREQ(OriginName(ShutdownOrigin::Break), "Ctrl+Break");
    EXPECT_STREQ(OriginName(ShutdownOrigin::Terminate), "console closed");
    EXPECT_STREQ(OriginName(ShutdownOrigin::Hangup), "logoff");
    EXPECT_STREQ(OriginName(ShutdownOrigin::SystemShutdown), "system shutdown");
}

TEST(ConsoleEvents, EachEventAsksForItsShutdownAndHoldsTheProcessWhenWindowsWouldEndIt)
{
    using std::chrono::milliseconds;
    struct Case
    {
        DWORD event;
        SignalSettings settings;
        ShutdownOrigin origin;
        milliseconds hold;
    };
    const Case cases[] = {
        {CTRL_C_EVENT, SignalsWith(false, 0, false), ShutdownOrigin::Interrupt, milliseconds(0)},
        {CTRL_BREAK_EVENT, SignalsWith(false, 0, false), ShutdownOrigin::Break, milliseconds(0)},
        {CTRL_CLOSE_EVENT, SignalsWith(false, 0, false), ShutdownOrigin::Terminate, milliseconds(4500)},
        {CTRL_CLOSE_EVENT, SignalsWith(false, 2, false), ShutdownOrigin::Terminate, milliseconds(2000)},
        {CTRL_CLOSE_EVENT, SignalsWith(false, 60, false), ShutdownOrigin::Terminate, milliseconds(4500)},
        {CTRL_LOGOFF_EVENT, SignalsWith(false, 0, false), ShutdownOrigin::Hangup, milliseconds(4500)},
        // Ice.Nohup: the kernel ignores the logoff, and the process goes on.
        {CTRL_LOGOFF_EVENT, SignalsWith(true, 0, false), ShutdownOrigin::Hangup, milliseconds(0)},
        {CTRL_SHUTDOWN_EVENT, SignalsWith(false, 3, false), ShutdownOrigin::SystemShutdown, milliseconds(3000)},
        // A service: a user's logoff is none of its business, the system's shutdown comes from the SCM.
        {CTRL_LOGOFF_EVENT, SignalsWith(false, 0, true), ShutdownOrigin::None, milliseconds(0)},
        {CTRL_SHUTDOWN_EVENT, SignalsWith(false, 0, true), ShutdownOrigin::None, milliseconds(0)},
    };
    for (const Case& c : cases)
    {
        const Platform::SignalAction action = Platform::SignalActionOf(static_cast<int>(c.event), c.settings);
        EXPECT_EQ(action.origin, c.origin) << c.event;
        EXPECT_EQ(action.hold.count(), c.hold.count()) << c.event;
    }
}

TEST(ConsoleEvents, ACloseAsksForTheShutdownThenHoldsUntilTheRunHasFinished)
{
    std::promise<ShutdownOrigin> requested;
    std::future<ShutdownOrigin> asked = requested.get_future();
    std::future<Platform::SignalAction> handled = std::async(std::launch::async, [&requested] {
        return Platform::HandleSignal(CTRL_CLOSE_EVENT, SignalsWith(false, 0, false),
                                      [&requested](ShutdownOrigin origin) { requested.set_value(origin); });
    });
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The shutdown is asked with the event's own origin.
    EXPECT_EQ(asked.get(), ShutdownOrigin::Terminate);
    Platform::ReleaseHeldHandlers();
    ASSERT_EQ(handled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(handled.get().origin, ShutdownOrigin::Terminate);
}

TEST(ConsoleEvents, TheHoldIsBoundedWhenTheRunNeverFinishes)
{
    bool requested = false;
    std::future<Platform::SignalAction> handled = std::async(std::launch::async, [&requested] {
        return Platform::HandleSignal(CTRL_SHUTDOWN_EVENT, SignalsWith(false, 1, false),
                                      [&requested](ShutdownOrigin) { requested = true; });
    });
    ASSERT_EQ(handled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(requested);
    EXPECT_EQ(handled.get().hold.count(), 1000);
}

TEST(ConsoleEvents, AServiceIgnoresALogoffWithoutAsking)
{
    bool requested = false;
    const Platform::SignalAction action = Platform::HandleSignal(CTRL_LOGOFF_EVENT, SignalsWith(false, 0, true),
                                                                 [&requested](ShutdownOrigin) { requested = true; });
    EXPECT_EQ(action.origin, ShutdownOrigin::None);
    EXPECT_FALSE(requested);
}

// ServiceMain's own first report: the SCM has START_PENDING, made on the constructing thread,
// before the launch can go on (a status thread that had yet to run would leave the launch free
// to fail first, its STOPPED then right behind START_PENDING).
TEST(ServiceStatus, StartPendingIsReportedBeforeTheConstructorReturns)
{
    Scm scm;
    Platform::ServiceStatus status(scm.Report(), 30000);
    const std::vector<SERVICE_STATUS> reports = scm.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_EQ(reports[0].dwControlsAccepted, 0u);
    EXPECT_EQ(reports[0].dwCheckPoint, 1u);
    EXPECT_EQ(scm.Threads(), std::vector<DWORD>{GetCurrentThreadId()});
}

// The SCM hears each step of the run, and nothing between them: a start or a stop that hangs
// keeps its checkpoint. A stop is accepted only from the launch's beginning, when the run keeps
// it or begins its shutdown.
TEST(ServiceStatus, TheCheckpointRisesWithTheRunAndTheStopIsAcceptedOnceTheLaunchHasBegun)
{
    Scm scm;
    const auto status = std::make_shared<Platform::ServiceStatus>(scm.Report(), 30000);
    Platform::ScmReporter reporter(status);
    const SERVICE_STATUS first = scm.Next(SERVICE_START_PENDING);
    EXPECT_EQ(first.dwControlsAccepted, 0u);
    EXPECT_EQ(first.dwCheckPoint, 1u);
    EXPECT_EQ(first.dwWaitHint, 30000u);

    reporter.StateChanged(RunState::Starting);
    const SERVICE_STATUS accepting = scm.Next(
        [](const SERVICE_STATUS& s) { return s.dwControlsAccepted == Platform::ServiceStatus::acceptedControls; });
    EXPECT_EQ(accepting.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_EQ(accepting.dwCheckPoint, 2u);

    // No step of the run meanwhile: no report, whatever the time (a clock would report each second).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(scm.Reports().size(), 2u);

    reporter.RunBegun(BegunWith(7));
    EXPECT_EQ(scm.Next(SERVICE_START_PENDING).dwCheckPoint, 3u);
    reporter.AdapterActive("A", nullptr);
    EXPECT_EQ(scm.Next(SERVICE_START_PENDING).dwCheckPoint, 4u);
    reporter.Ready(std::chrono::milliseconds(1));
    const SERVICE_STATUS running = scm.Next(SERVICE_RUNNING);
    EXPECT_EQ(running.dwControlsAccepted, static_cast<DWORD>(Platform::ServiceStatus::acceptedControls));

    reporter.ShutdownRequested(ShutdownOrigin::ServiceStop, "service stop", true);
    const SERVICE_STATUS stopping = scm.Next(SERVICE_STOP_PENDING);
    EXPECT_EQ(stopping.dwControlsAccepted, 0u);
    EXPECT_EQ(stopping.dwCheckPoint, 1u);
    EXPECT_EQ(stopping.dwWaitHint, 7000u);
    reporter.RunEnded(0, RunClock::duration::zero());
    EXPECT_EQ(scm.Next(SERVICE_STOP_PENDING).dwCheckPoint, 2u);

    // The launch's end gives the codes; STOPPED itself waits for Start's end.
    reporter.LaunchEnded(EndedWith(EXIT_SUCCESS, true, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(scm.Reports().back().dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    status->Stopped();
    const SERVICE_STATUS stopped = scm.Reports().back();
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
}

TEST(ServiceStatus, EachEndHasItsExitCode)
{
    struct Case
    {
        const char* name;
        bool ended; // LaunchEnded was heard
        LaunchEnd end;
        ShutdownOrigin origin;
        DWORD win32;
        DWORD specific;
    };
    const Case cases[] = {
        {"clean", true, EndedWith(EXIT_SUCCESS, true, false), ShutdownOrigin::ServiceStop, NO_ERROR, 0},
        {"runner failed", true, EndedWith(EXIT_FAILURE, false, false), ShutdownOrigin::None,
         ERROR_SERVICE_SPECIFIC_ERROR, Platform::StartFailed},
        {"business raised", true, EndedWith(EXIT_FAILURE, true, true), ShutdownOrigin::BusinessFailure,
         ERROR_SERVICE_SPECIFIC_ERROR, Platform::BusinessFailed},
        {"start timed out", true, EndedWith(EXIT_FAILURE, true, false, true), ShutdownOrigin::StartTimeout,
         ERROR_SERVICE_SPECIFIC_ERROR, Platform::StartTimedOut},
        // Stopped while the start's failure was being logged: still a start that timed out.
        {"start timed out, then stopped", true, EndedWith(EXIT_FAILURE, true, false, true), ShutdownOrigin::ServiceStop,
         ERROR_SERVICE_SPECIFIC_ERROR, Platform::StartTimedOut},
        {"other failure", true, EndedWith(EXIT_FAILURE, true, false), ShutdownOrigin::ServiceStop,
         ERROR_SERVICE_SPECIFIC_ERROR, Platform::RunFailed},
        {"left before its end", false, LaunchEnd(), ShutdownOrigin::None, ERROR_SERVICE_SPECIFIC_ERROR,
         Platform::RunFailed},
    };
    for (const Case& c : cases)
    {
        Scm scm;
        const auto status = std::make_shared<Platform::ServiceStatus>(scm.Report(), 30000);
        Platform::ScmReporter reporter(status);
        if (c.origin != ShutdownOrigin::None)
        {
            reporter.ShutdownRequested(c.origin, OriginName(c.origin), false);
        }
        if (c.ended)
        {
            reporter.LaunchEnded(c.end);
        }
        status->Stopped();
        const SERVICE_STATUS stopped = scm.Reports().back();
        EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.name;
        EXPECT_EQ(stopped.dwWin32ExitCode, c.win32) << c.name;
        EXPECT_EQ(stopped.dwServiceSpecificExitCode, c.specific) << c.name;
    }
}

// The states set while the SCM still takes a report each go out after it, in order: none is
// lost to the one set after it (Wine's SCM fails a start whose first state after START_PENDING
// it finds stopping). The SCM is held in the report of the launch's beginning (the stop controls
// accepted), the first after ServiceMain's own.
TEST(ServiceStatus, EveryStateGoesOutInOrderWhileTheScmIsSlow)
{
    const struct
    {
        const char* name;
        std::function<void(Platform::ScmReporter&)> run;
        std::vector<DWORD> states;
    } cases[] = {
        {"a run that starts and stops at once",
         [](Platform::ScmReporter& reporter) {
             reporter.RunBegun(BegunWith(0));
             reporter.Ready(std::chrono::milliseconds(1));
             reporter.ShutdownRequested(ShutdownOrigin::ServiceStop, "service stop", true);
             reporter.RunEnded(0, RunClock::duration::zero());
             reporter.LaunchEnded(EndedWith(EXIT_SUCCESS, true, false));
         },
         {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}},
        // No run, so no shutdown: START_PENDING, then STOPPED.
        {"a runner that fails before the run",
         [](Platform::ScmReporter& reporter) { reporter.LaunchEnded(EndedWith(EXIT_FAILURE, false, false)); },
         {SERVICE_START_PENDING, SERVICE_STOPPED}},
        {"a business function that raises at once",
         [](Platform::ScmReporter& reporter) {
             reporter.RunBegun(BegunWith(0));
             reporter.ShutdownRequested(ShutdownOrigin::BusinessFailure, "business failure", false);
             reporter.LaunchEnded(EndedWith(EXIT_FAILURE, true, true));
         },
         {SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED}},
    };
    for (const auto& c : cases)
    {
        Scm scm;
        const auto status = std::make_shared<Platform::ServiceStatus>(scm.Report(), 30000);
        Platform::ScmReporter reporter(status);
        scm.Hold();
        reporter.StateChanged(RunState::Starting);
        // and held there
        scm.Next(
            [](const SERVICE_STATUS& s) { return s.dwControlsAccepted == Platform::ServiceStatus::acceptedControls; });
        c.run(reporter);
        scm.LetGo();
        status->Stopped();
        EXPECT_EQ(c.states, scm.States()) << c.name;
        // Once the launch is over no stop is accepted, in whatever state it ended.
        const std::vector<SERVICE_STATUS> reports = scm.Reports();
        ASSERT_GE(reports.size(), 2u) << c.name;
        EXPECT_EQ(0u, reports[reports.size() - 2].dwControlsAccepted) << c.name;
    }
}

// The deadline's thread and the launch's end, at once: one STOPPED, with one caller's codes.
TEST(ServiceStatus, StoppedIsOneStep)
{
    for (int round = 0; round < 200; ++round)
    {
        Scm scm;
        Platform::ServiceStatus status(scm.Report(), 30000);
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        std::thread deadline([&] {
            started.wait();
            status.Stopped(ERROR_SERVICE_SPECIFIC_ERROR, Platform::ShutdownTimedOut);
        });
        std::thread end([&] {
            started.wait();
            status.Stopped(NO_ERROR, 0);
        });
        go.set_value();
        deadline.join();
        end.join();
        int stops = 0;
        for (const SERVICE_STATUS& s : scm.Reports())
        {
            if (s.dwCurrentState != SERVICE_STOPPED)
            {
                continue;
            }
            ++stops;
            const bool deadlines = s.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR &&
                                   s.dwServiceSpecificExitCode == Platform::ShutdownTimedOut;
            const bool clean = s.dwWin32ExitCode == NO_ERROR && s.dwServiceSpecificExitCode == 0;
            ASSERT_TRUE(deadlines || clean) << s.dwWin32ExitCode << "/" << s.dwServiceSpecificExitCode;
        }
        ASSERT_EQ(stops, 1) << round;
    }
}

TEST(ServiceStatus, AReportTheScmRefusesIsSaidOnce)
{
    const TavixTest::CaptureLoggerPtr log = TavixTest::InstallCaptureLogger();
    Scm scm(true);
    Platform::ServiceStatus status(scm.Report(), 30000);
    // Each report refused in turn, all of them said in one line.
    scm.Next(SERVICE_START_PENDING);
    status.AcceptControls();
    status.Running();
    scm.Next(SERVICE_RUNNING);
    status.StopPending(1000);
    scm.Next(SERVICE_STOP_PENDING);
    status.Stopped(NO_ERROR, 0);
    int said = 0;
    for (const TavixTest::LogEntry& e : log->Entries())
    {
        if (e.kind == TavixTest::LogEntry::Error && e.text.find("SetServiceStatus, error 6") != std::string::npos)
        {
            ++said;
        }
    }
    EXPECT_EQ(said, 1) << log->Errors();
}

// A service answers FALSE to a logoff and to the system's shutdown, which leaves its process
// running (TRUE would have Windows end it), and asks the run for nothing; other events go on.
TEST(ConsoleEvents, AServiceLeavesALogoffAndTheSystemsShutdownToWindows)
{
    static std::vector<int> heard;
    const struct
    {
        DWORD event;
        bool handled;
    } cases[] = {
        {CTRL_LOGOFF_EVENT, false}, {CTRL_SHUTDOWN_EVENT, false}, {CTRL_C_EVENT, true},
        {CTRL_BREAK_EVENT, true},   {CTRL_CLOSE_EVENT, true},
    };
    for (const auto& c : cases)
    {
        heard.clear();
        const bool handled = Platform::ServiceConsoleHandler::Handle(static_cast<int>(c.event),
                                                                     [](int event) { heard.push_back(event); });
        EXPECT_EQ(handled, c.handled) << c.event;
        EXPECT_EQ(heard, c.handled ? std::vector<int>{static_cast<int>(c.event)} : std::vector<int>{}) << c.event;
    }
}

// A text over ReportEventW's limit reaches the Event Log whole, in marked parts that each fit.
TEST(EventLog, ATextOverTheLimitIsSplitInMarkedPartsThatEachFit)
{
    const size_t limit = Platform::eventStringLimit;
    std::wstring pair(limit - 25, L'a');
    pair += L"\xD83D\xDE00"; // a surrogate pair across the first part's end
    pair += std::wstring(100, L'b');
    const struct
    {
        const char* name;
        std::wstring text;
        size_t parts;
    } cases[] = {
        {"short", L"a line", 1},
        {"at the limit", std::wstring(limit, L'x'), 1},
        {"one over", std::wstring(limit + 1, L'x'), 2},
        {"a stack trace of 100000", std::wstring(100000, L'y'), 4},
        {"a pair at the cut", pair, 2},
    };
    for (const auto& c : cases)
    {
        const std::vector<std::wstring> parts = Platform::EventLogParts(c.text);
        ASSERT_EQ(parts.size(), c.parts) << c.name;
        std::wstring joined;
        for (size_t i = 0; i < parts.size(); ++i)
        {
            EXPECT_LE(parts[i].size(), limit) << c.name << " part " << i;
            if (parts.size() == 1)
            {
                joined = parts[i];
                continue;
            }
            const std::wstring marker =
                L"[part " + std::to_wstring(i + 1) + L" of " + std::to_wstring(parts.size()) + L"] ";
            ASSERT_EQ(parts[i].compare(0, marker.size(), marker), 0) << c.name << " part " << i;
            joined += parts[i].substr(marker.size());
            const wchar_t last = parts[i].back();
            EXPECT_FALSE(i + 1 < parts.size() && last >= 0xD800 && last <= 0xDBFF) << c.name << ": a pair split";
        }
        EXPECT_TRUE(joined == c.text) << c.name;
    }
}

// The SCM's child in session 0; a program named services.exe in a user's session is not the
// SCM. Wine runs services in session 1: there the parent alone decides.
TEST(ServiceDetection, TheParentAndSessionZero)
{
    const struct
    {
        const wchar_t* parent;
        DWORD session;
        bool wine;
        bool service;
    } cases[] = {
        {L"services.exe", 0, false, true},   {L"SERVICES.EXE", 0, false, true},  {L"services.exe", 1, false, false},
        {L"services.exe", 2, false, false},  {L"explorer.exe", 0, false, false}, {L"cmd.exe", 1, false, false},
        {L"services.exe", 1, true, true},    {L"explorer.exe", 1, true, false},  {L"", 0, false, false},
        {L"xservices.exe", 0, false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Platform::StartedBySCM(c.parent, c.session, c.wine), c.service)
            << std::string(c.parent, c.parent + wcslen(c.parent)) << " " << c.session << " " << c.wine;
    }
}

namespace
{

// A recording Event Log: what was reported and what was said; the source refused, or every
// report, when a case asks.
struct RecordedEventLog
{
    static bool refuseSource;
    static bool refuseReports;
    static std::vector<std::wstring> reported;
    static std::vector<std::string> said;

    static HANDLE Register(const wchar_t*)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return refuseSource ? nullptr : reinterpret_cast<HANDLE>(1);
    }
    static bool Report(HANDLE, WORD, DWORD, const wchar_t* text)
    {
        reported.push_back(text);
        SetLastError(ERROR_INVALID_PARAMETER);
        return !refuseReports;
    }
    static void Deregister(HANDLE) {}
    static void Say(const char* line) { said.push_back(line); }
    static const Platform::EventLogApi& Api()
    {
        static const Platform::EventLogApi api = {&Register, &Report, &Deregister, &Say};
        return api;
    }
};
bool RecordedEventLog::refuseSource = false;
bool RecordedEventLog::refuseReports = false;
std::vector<std::wstring> RecordedEventLog::reported;
std::vector<std::string> RecordedEventLog::said;

}

// A source the Event Log refuses is said once, however many lines follow, and nothing else is
// tried; a report it refuses, the same (each case is a process of its own: once per process).
TEST(EventLog, ASourceTheEventLogRefusesIsSaidOnce)
{
    RecordedEventLog::refuseSource = true;
    Ice::LoggerPtr logger = new Platform::EventLogLogger(L"svc", "", RecordedEventLog::Api());
    logger->print("one");
    logger->error("two");
    logger->cloneWithPrefix("p")->warning("three");
    EXPECT_TRUE(RecordedEventLog::reported.empty());
    ASSERT_EQ(RecordedEventLog::said.size(), 1u);
    EXPECT_NE(RecordedEventLog::said[0].find("RegisterEventSourceW failed (error 5)"), std::string::npos)
        << RecordedEventLog::said[0];
}

TEST(EventLog, AReportTheEventLogRefusesIsSaidOnce)
{
    RecordedEventLog::refuseReports = true;
    Ice::LoggerPtr logger = new Platform::EventLogLogger(L"svc", "", RecordedEventLog::Api());
    logger->print("one");
    logger->error(std::string(100000, 'z'));
    EXPECT_EQ(RecordedEventLog::reported.size(), 5u); // one, and the long line in four parts
    ASSERT_EQ(RecordedEventLog::said.size(), 1u);
    EXPECT_NE(RecordedEventLog::said[0].find("ReportEventW failed (error 87)"), std::string::npos)
        << RecordedEventLog::said[0];
}

TEST(EventLog, ALongLineGoesOutInPartsThatEachFit)
{
    Ice::LoggerPtr logger = new Platform::EventLogLogger(L"svc", "", RecordedEventLog::Api());
    logger->error(std::string(70000, 'q'));
    ASSERT_EQ(RecordedEventLog::reported.size(), 3u);
    for (const std::wstring& part : RecordedEventLog::reported)
    {
        EXPECT_LE(part.size(), Platform::eventStringLimit);
    }
    EXPECT_EQ(RecordedEventLog::reported[2].compare(0, 14, L"[part 3 of 3] "), 0);
    EXPECT_TRUE(RecordedEventLog::said.empty());
}
