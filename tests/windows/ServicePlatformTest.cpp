// The service's control handler and the console handler, called as Windows would call them:
// Wine's ControlService refuses SHUTDOWN and PRESHUTDOWN, and Wine never sends a console's
// close, logoff or shutdown event.

#include "platform/ConsoleEvents.h"
#include "platform/ServiceControls.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

using namespace Tavix;
using Platform::SignalSettings;

namespace
{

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

TEST(ServiceControls, EachControlDoesWhatItSays)
{
    struct Case
    {
        DWORD control;
        DWORD answer;
        ShutdownOrigin origin; // None: no shutdown asked for
        bool interrogated;
    };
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
            EXPECT_EQ(requested, std::vector<ShutdownOrigin>{c.origin}) << c.control;
        }
    }
}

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
    std::promise<void> requested;
    std::future<Platform::SignalAction> handled = std::async(std::launch::async, [&requested] {
        return Platform::HandleSignal(CTRL_CLOSE_EVENT, SignalsWith(false, 0, false),
                                      [&requested] { requested.set_value(); });
    });
    ASSERT_EQ(requested.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Platform::RunFinished();
    ASSERT_EQ(handled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(handled.get().origin, ShutdownOrigin::Terminate);
}

TEST(ConsoleEvents, TheHoldIsBoundedWhenTheRunNeverFinishes)
{
    bool requested = false;
    std::future<Platform::SignalAction> handled = std::async(std::launch::async, [&requested] {
        return Platform::HandleSignal(CTRL_SHUTDOWN_EVENT, SignalsWith(false, 1, false),
                                      [&requested] { requested = true; });
    });
    ASSERT_EQ(handled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(requested);
    EXPECT_EQ(handled.get().hold.count(), 1000);
}

TEST(ConsoleEvents, AServiceIgnoresALogoffWithoutAsking)
{
    bool requested = false;
    const Platform::SignalAction action =
        Platform::HandleSignal(CTRL_LOGOFF_EVENT, SignalsWith(false, 0, true), [&requested] { requested = true; });
    EXPECT_EQ(action.origin, ShutdownOrigin::None);
    EXPECT_FALSE(requested);
}
