//
// Console events on Windows. Ctrl+C and Ctrl+Break only ask for the shutdown. After a close,
// logoff or shutdown event Windows ends the process as soon as the handler returns, so the
// handler holds it until the run has ended (ReleaseHeldHandlers), up to the smaller of
// Tavix.ShutdownTimeout and a cap just under Windows' own limit for the event.
//

#include "platform/ConsoleEvents.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace std;
using namespace Tavix;

namespace
{

// Windows gives a console process 5 s after a close, and by default 5 s after a logoff or a
// shutdown (the session's WaitToKillAppTimeout) before it ends it.
const chrono::milliseconds closeCap(4500);
const chrono::milliseconds sessionCap(4500);

mutex finishedMutex;
condition_variable finishedChanged;
unsigned long finishedRuns = 0;

atomic<void (*)(int)> serviceCallback{nullptr};

BOOL WINAPI
ServiceRoutine(DWORD event)
{
    return Platform::ServiceConsoleHandler::Handle(static_cast<int>(event), serviceCallback.load()) ? TRUE : FALSE;
}

}

Platform::SignalAction
Platform::SignalActionOf(int signal, const SignalSettings& settings)
{
    const chrono::milliseconds none(0);
    chrono::milliseconds cap = none;
    ShutdownOrigin origin = ShutdownOrigin::Other;
    switch (signal)
    {
    case CTRL_C_EVENT:
        return {ShutdownOrigin::Interrupt, none};
    case CTRL_BREAK_EVENT:
        return {ShutdownOrigin::Break, none};
    case CTRL_CLOSE_EVENT:
        origin = ShutdownOrigin::Terminate;
        cap = closeCap;
        break;
    case CTRL_LOGOFF_EVENT:
        // A user's logoff never stops a service; with Ice.Nohup it leaves a console run serving.
        if (settings.service || settings.nohup)
        {
            return {settings.service ? ShutdownOrigin::None : ShutdownOrigin::Hangup, none};
        }
        origin = ShutdownOrigin::Hangup;
        cap = sessionCap;
        break;
    case CTRL_SHUTDOWN_EVENT:
        // A service hears of the system's shutdown from the SCM (SHUTDOWN, PRESHUTDOWN).
        if (settings.service)
        {
            return {ShutdownOrigin::None, none};
        }
        origin = ShutdownOrigin::SystemShutdown;
        cap = sessionCap;
        break;
    default:
        return {ShutdownOrigin::Other, none};
    }
    if (settings.shutdownTimeout > 0)
    {
        cap = min<chrono::milliseconds>(cap, chrono::seconds(settings.shutdownTimeout));
    }
    return {origin, cap};
}

Platform::SignalAction
Platform::HandleSignal(int signal, const SignalSettings& settings, const function<void(ShutdownOrigin)>& request)
{
    const SignalAction action = SignalActionOf(signal, settings);
    if (action.origin == ShutdownOrigin::None)
    {
        return action;
    }
    unsigned long seen;
    {
        lock_guard<mutex> lock(finishedMutex);
        seen = finishedRuns;
    }
    request(action.origin);
    if (action.hold.count() > 0)
    {
        unique_lock<mutex> lock(finishedMutex);
        finishedChanged.wait_for(lock, action.hold, [seen] { return finishedRuns != seen; });
    }
    return action;
}

void
Platform::ReleaseHeldHandlers()
{
    {
        lock_guard<mutex> lock(finishedMutex);
        ++finishedRuns;
    }
    finishedChanged.notify_all();
}

bool
Platform::ServiceConsoleHandler::Handle(int event, void (*callback)(int))
{
    if (event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT || !callback)
    {
        return false;
    }
    callback(event);
    return true;
}

Platform::ServiceConsoleHandler::ServiceConsoleHandler(void (*callback)(int))
{
    serviceCallback = callback;
    SetConsoleCtrlHandler(&ServiceRoutine, TRUE);
}

Platform::ServiceConsoleHandler::~ServiceConsoleHandler()
{
    SetConsoleCtrlHandler(&ServiceRoutine, FALSE);
    serviceCallback = nullptr;
}
