//
// On POSIX a signal only asks for the shutdown: nothing ends the process behind the handler.
//

#include "platform/ConsoleEvents.h"

#include <csignal>

using namespace Tavix;

Platform::SignalAction
Platform::SignalActionOf(int signal, const SignalSettings&)
{
    switch (signal)
    {
    case SIGINT:
        return {ShutdownOrigin::Interrupt, std::chrono::milliseconds(0)};
    case SIGTERM:
        return {ShutdownOrigin::Terminate, std::chrono::milliseconds(0)};
    case SIGHUP:
        // Passed on even with Ice.Nohup: while the communicator comes up, the kernel has not read it yet.
        return {ShutdownOrigin::Hangup, std::chrono::milliseconds(0)};
    default:
        return {ShutdownOrigin::Other, std::chrono::milliseconds(0)};
    }
}

Platform::SignalAction
Platform::HandleSignal(int signal, const SignalSettings& settings, const std::function<void(ShutdownOrigin)>& request)
{
    const SignalAction action = SignalActionOf(signal, settings);
    if (action.origin != ShutdownOrigin::None)
    {
        request(action.origin);
    }
    return action;
}

void
Platform::ReleaseHeldHandlers()
{
}

Tavix::Platform::ServiceConsoleHandler::ServiceConsoleHandler(void (*)(int)) {}

Tavix::Platform::ServiceConsoleHandler::~ServiceConsoleHandler() {}

bool
Tavix::Platform::ServiceConsoleHandler::Handle(int, void (*)(int))
{
    return false;
}
