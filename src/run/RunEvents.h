//
// What happened in a launch of the kernel, said once by the kernel at its transitions and
// heard by each observer that follows it: the trace, the service manager, the watchdog, the
// deadlines, the metrics. Everything an observer needs of the run comes with the
// events; none keeps a copy of the run's state.
//

#ifndef TAVIX_RUN_EVENTS_H
#define TAVIX_RUN_EVENTS_H

#include "settings/Settings.h"

#include <Ice/Ice.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tavix
{

typedef std::chrono::steady_clock RunClock;

// The run, as other threads see it (kernel/RunStateMachine.h has its transitions).
enum class RunState
{
    Idle,
    Starting,
    Running,
    ShuttingDown,
    Ended
};

// Where the shutdown of a run came from.
enum class ShutdownOrigin
{
    None,
    Stop,
    Interrupt, // SIGINT (Ctrl+C)
    Terminate, // SIGTERM, or a console close on Windows
    Hangup,    // SIGHUP, or a logoff on Windows; none with Ice.Nohup
    BusinessFailure,
    Other,        // the communicator was shut down by other code (a servant, the Process facet)
    StartTimeout, // the run was not ready within Tavix.StartTimeout
    // Windows only: Ctrl+Break, the system's shutdown told to a console program, and the
    // Service Control Manager's controls.
    Break,
    SystemShutdown,
    ServiceStop,
    ServiceShutdown,
    ServicePreshutdown
};

// How the trace and the service manager name an origin.
const char* OriginName(ShutdownOrigin origin);

// How the business function ended.
enum class BusinessEnd
{
    None,            // there was no business function
    Returned,        // it returned
    Failed,          // it raised; the text says what
    EndedByShutdown, // it raised what the shutdown under way made Ice raise
};

// The run that has just begun: its communicator is up and its properties hold the command
// line's --Tavix.* options.
struct RunBegin
{
    Ice::CommunicatorPtr communicator;
    Ice::PropertiesPtr properties;
    RunSettings settings;   // read once, when the launch began
    std::string configFile; // the runner's file, empty for none
    std::string metricsUrl; // where the launch serves its metrics, empty for nowhere
    // What an observer may ask of the run, from its own thread only, never while it delivers
    // an event. Asks the run's shutdown as the kernel's other requests do.
    std::function<void(ShutdownOrigin)> requestShutdown;
    // The start has run out of time: recorded as the run's failure, unless the run is ready
    // or on its way down by now. True when it was: the caller then logs why and asks for the
    // shutdown (StartTimeout), and whatever the logger does meanwhile, the run has failed.
    std::function<bool()> startTimedOut;
    // The watchdog's ping was answered in time (answered), or not: false once the run is no
    // longer running, and the watchdog then stops; else true, and an answer is said to the
    // observers as Alive, in order with the run's other events.
    std::function<bool(bool answered)> watchdogPinged;
};

// How a launch ended.
struct LaunchEnd
{
    int status;          // what Ice's runner returned
    bool ran;            // run was entered (false: the runner failed before it)
    bool ready;          // the run became ready
    bool shutdownBegun;  // a shutdown began before the end
    bool businessFailed; // the business function raised, however late
    bool startTimedOut;  // the run was not ready within Tavix.StartTimeout
};

class RunObserver
{
public:
    virtual ~RunObserver() {}

    // Every change of the run's state, in the transition that makes it.
    virtual void StateChanged(RunState) {}
    virtual void RunBegun(const RunBegin&) {}
    virtual void AdapterActive(const std::string& /*name*/, const Ice::ObjectAdapterPtr&) {}
    virtual void BusinessEnded(BusinessEnd /*how*/, const std::string& /*why*/) {}
    // Once per run, never after the shutdown has begun.
    virtual void Ready(std::chrono::milliseconds /*sinceStart*/) {}
    // The server thread pool answered the watchdog's ping in time (service/Watchdog.h); never
    // once the shutdown has begun.
    virtual void Alive() {}
    // Once per run. why is the business function's failure when it caused the shutdown,
    // else the origin's name.
    virtual void ShutdownRequested(ShutdownOrigin, const std::string& /*why*/, bool /*wasReady*/) {}
    // The run is about to return its status to Ice's runner; sinceShutdown is the time since
    // the shutdown was requested.
    virtual void RunEnded(int /*status*/, RunClock::duration /*sinceShutdown*/) {}
    // Ice's runner has returned: the communicator is gone. The last event of a launch.
    virtual void LaunchEnded(const LaunchEnd&) {}
};

typedef std::shared_ptr<RunObserver> RunObserverPtr;

// Hands each event to every observer, in the order the kernel said them, with no lock held
// while an observer runs (it may log, notify, or call back into the kernel). The kernel
// posts an event under its own lock, at the transition, so that the order of the events is
// the order of the transitions, and delivers after letting go of it. An event posted while
// another thread delivers is delivered by that thread, after those before it. Each event
// reaches the observers that joined for the run before those of the launch (the service
// manager), so that a run's trace line comes before what the service manager is told of the
// same event. An observer that raises is reported (support/Failures.h); the others still hear
// the event.
class RunEvents
{
public:
    typedef std::function<void(RunObserver&)> Event;

    // The observers of one launch, replaced as a whole; empty to end the launch. Those let
    // go of are destroyed on the calling thread, outside the lock.
    void Observe(std::vector<RunObserverPtr> observers);
    // Adds observers that follow the run from its beginning, ahead of the launch's own.
    void Join(const std::vector<RunObserverPtr>& observers);

    void Post(Event event);
    void Deliver();
    void PostAndDeliver(Event event)
    {
        Post(std::move(event));
        Deliver();
    }
    // Waits until every event posted so far has been delivered. Never from an observer.
    void Drain();

private:
    std::mutex mutex_;
    std::condition_variable drained_;
    std::vector<RunObserverPtr> observers_;
    std::deque<Event> queue_;
    bool delivering_ = false;
};
}

#endif
