//
// The run's state and every change of it, in one place: each transition is one method, made
// under one lock, and says its event there, so that the order of the events is the order of
// the transitions. What other parts keep of the run (the communicator gate, the adapter
// registry) is opened and closed by the same transitions.
//

#ifndef TAVIX_RUN_STATE_MACHINE_H
#define TAVIX_RUN_STATE_MACHINE_H

#include "kernel/AdapterRegistry.h"
#include "kernel/CommunicatorGate.h"
#include "run/RunEvents.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Tavix
{

//   state         operations     a shutdown request              adapters
//   Idle          neutral        Stop refused; a signal dropped  -
//   Starting      neutral        Stop refused; a signal is kept  -
//                                for the run
//   Running       reach Ice      the shutdown begins             created and stored
//   ShuttingDown  reach Ice      nothing more                    Ice refuses new ones
//   Ended         neutral        nothing                         none: the run dropped them
//
// Idle -> Starting (BeginLaunch) -> Running (EnterRun) -> ShuttingDown (a shutdown request,
// or any other shutdown of the communicator) -> Ended (LeaveRun). A runner that fails before
// the run, or a run left by an exception, goes back to Idle: a retried Start is then a first one.
class RunStateMachine
{
public:
    RunStateMachine(RunEvents& events, CommunicatorGate& gate, AdapterRegistry& adapters);

    // -> Starting. observers follow the whole launch, the runner's failures included.
    void BeginLaunch(std::vector<RunObserverPtr> observers);

    // Starting -> Running: the gate and the registry open, observers join for the run. The
    // origin of a signal that came meanwhile, when the run must shut down at once, else None.
    ShutdownOrigin EnterRun(const RunBegin& run, const std::vector<RunObserverPtr>& observers);

    // What a shutdown request does in the state the run is in.
    enum class Request
    {
        Refused, // no run has a communicator yet: a Stop has nothing to stop
        Dropped, // nothing to do: over, on its way down already, or a hangup under Ice.Nohup
        Kept,    // kept for the run, which shuts down as soon as it has the communicator
        Begun    // the shutdown began here: the caller shuts the communicator down
    };
    Request RequestShutdown(ShutdownOrigin origin);
    // Running -> ShuttingDown, once; true when this call made the change.
    bool BeginShutdown(ShutdownOrigin origin);

    void AdapterActive(const std::string& name, const Ice::ObjectAdapterPtr& adapter);
    void BusinessEnded(BusinessEnd how, const std::string& why);

    // A failure is recorded here before anyone logs it, so that a shutdown the logger asks for
    // meanwhile (a host's that answers an error with Stop) still ends the run as failed. The
    // business function raised: BusinessEnded then says so, once it is logged.
    void RecordBusinessFailure(const std::string& why);
    // The start ran out of time: recorded, and true, unless the run is ready or not running.
    bool StartTimedOut();
    // The watchdog's ping was answered in time, or not: false unless the run is running;
    // an answer is said (Alive) before any shutdown is.
    bool WatchdogPinged(bool answered);

    // The status the run returns to Ice's runner (a failure when the business function raised
    // or the start ran out of time), said to the observers first (RunEnded). The run then
    // leaves (LeaveRun).
    int ReturnStatus();
    // -> Ended (completed) or Idle: the gate closes, once the uses under way have ended, and
    // the registry lets go of its adapters.
    void LeaveRun(bool completed);
    // The launch is over: its last event, then its observers go.
    void EndLaunch(int status);

    // True once a run has reached its end: the object is then to be released by Start.
    bool HasEnded() const;
    // True when the business function of the last run raised, however late.
    bool BusinessFailed() const;

private:
    // With mutex_ held.
    void Enter(RunState state);
    void EnterShutdown(ShutdownOrigin origin);
    void ReadyIfDue();

    RunEvents& events_;
    CommunicatorGate& gate_;
    AdapterRegistry& adapters_;

    mutable std::mutex mutex_;
    RunState state_ = RunState::Idle;
    ShutdownOrigin pending_ = ShutdownOrigin::None; // a signal while Starting
    LaunchEnd launch_{};                            // how this launch went, so far
    std::string businessFailure_;                   // why the business function failed, if it did
    // What readiness waits for: the business function's return, or these adapters.
    bool readyOnAdapters_ = false;
    std::set<std::string> awaitedAdapters_;
    bool nohup_ = false;
    RunClock::time_point launchedAt_;
    RunClock::time_point shutdownAt_;
};

}

#endif
