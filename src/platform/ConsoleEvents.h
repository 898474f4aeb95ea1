//
// What the kernel's signal handler does with what Ice's handler passes on: a signal number
// on POSIX, a console event (CTRL_*_EVENT) on Windows.
//

#ifndef TAVIX_PLATFORM_CONSOLE_EVENTS_H
#define TAVIX_PLATFORM_CONSOLE_EVENTS_H

#include "run/RunEvents.h"

#include <chrono>
#include <functional>

namespace Tavix
{
namespace Platform
{

// The run's settings that a signal's handling depends on.
struct SignalSettings
{
    bool nohup = false;      // Ice.Nohup
    int shutdownTimeout = 0; // Tavix.ShutdownTimeout, seconds; 0: none
    bool service = false;    // the process runs as a Windows service
};

struct SignalAction
{
    ShutdownOrigin origin;          // None: the run goes on
    std::chrono::milliseconds hold; // how long the handler keeps the process after asking
};

// The origin a signal asks the run's shutdown for, and how long the handler holds the process
// afterwards: on Windows the process ends as soon as the handler returns from a close, logoff
// or shutdown event, before the run could end in order.
SignalAction SignalActionOf(int signal, const SignalSettings& settings);

// The handler: asks request for the action's shutdown when it has an origin, then holds the
// calling thread until ReleaseHeldHandlers is called or the hold has passed. Returns the
// action it took.
SignalAction HandleSignal(int signal, const SignalSettings& settings,
                          const std::function<void(ShutdownOrigin)>& request);

// The run has ended and its last milestone is out: a handler that holds the process returns.
void ReleaseHeldHandlers();

// A service's console handler, in place of Ice's, for as long as it exists (one at a time).
// Ice's handler answers TRUE to every event, and a handler that answers TRUE to a logoff or to
// the system's shutdown has the process ended by Windows at once, mid-drain, before STOPPED:
// a service answers FALSE to both, which leaves the process running, and lets the SCM's stop
// drive its end. Other events go to callback, as from Ice's handler. Nothing on POSIX.
class ServiceConsoleHandler
{
public:
    explicit ServiceConsoleHandler(void (*callback)(int));
    ~ServiceConsoleHandler();
    ServiceConsoleHandler(const ServiceConsoleHandler&) = delete;
    ServiceConsoleHandler& operator=(const ServiceConsoleHandler&) = delete;

    // What the handler does with an event: true when it handled it (callback called), false
    // when it leaves it to Windows (a logoff, the system's shutdown).
    static bool Handle(int event, void (*callback)(int));
};

}
}

#endif
