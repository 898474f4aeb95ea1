//
// The run's transitions. Each one is the only place that makes its change of state, and says it.
//

#include "kernel/RunStateMachine.h"

#include <cstdlib>

using namespace std;
using namespace Tavix;

RunStateMachine::RunStateMachine(RunEvents& events, CommunicatorGate& gate, AdapterRegistry& adapters) :
    events_(events),
    gate_(gate),
    adapters_(adapters)
{
}

void
RunStateMachine::Enter(RunState state)
{
    state_ = state;
    events_.Post([state](RunObserver& o) { o.StateChanged(state); });
}

void
RunStateMachine::BeginLaunch(vector<RunObserverPtr> observers)
{
    events_.Observe(std::move(observers));
    {
        lock_guard<mutex> lock(mutex_);
        pending_ = ShutdownOrigin::None;
        launch_ = LaunchEnd();
        launchedAt_ = RunClock::now();
        Enter(RunState::Starting);
    }
    events_.Deliver();
}

ShutdownOrigin
RunStateMachine::EnterRun(const RunBegin& run, const vector<RunObserverPtr>& observers)
{
    events_.Join(observers);
    ShutdownOrigin pending;
    {
        lock_guard<mutex> lock(mutex_);
        // Everything a run uses starts afresh, whatever an earlier run left. The registry's
        // lock is taken under this one, never the other way round.
        nohup_ = run.settings.nohup;
        awaitedAdapters_ = set<string>(run.settings.readyAdapters.begin(), run.settings.readyAdapters.end());
        readyOnAdapters_ = !awaitedAdapters_.empty();
        businessFailure_.clear();
        launch_.startTimedOut = false;
        launch_.ran = true;
        adapters_.Open();
        gate_.Open(run.communicator.get());
        Enter(RunState::Running);
        events_.Post([run](RunObserver& o) { o.RunBegun(run); });

        pending = pending_;
        pending_ = ShutdownOrigin::None;
        if (pending == ShutdownOrigin::Hangup && nohup_)
        {
            pending = ShutdownOrigin::None;
        }
        if (pending != ShutdownOrigin::None)
        {
            // A signal came while the communicator was coming up.
            EnterShutdown(pending);
        }
    }
    events_.Deliver();
    return pending;
}

RunStateMachine::Request
RunStateMachine::RequestShutdown(ShutdownOrigin origin)
{
    {
        lock_guard<mutex> lock(mutex_);
        switch (state_)
        {
        case RunState::Idle:
            return origin == ShutdownOrigin::Stop ? Request::Refused : Request::Dropped;
        case RunState::Starting:
            if (origin == ShutdownOrigin::Stop)
            {
                return Request::Refused; // before the runner has brought the communicator up
            }
            // Whether a SIGHUP counts depends on Ice.Nohup, which the run reads: a later signal
            // may take its place.
            if (pending_ == ShutdownOrigin::None || pending_ == ShutdownOrigin::Hangup)
            {
                pending_ = origin;
            }
            return Request::Kept;
        case RunState::Running:
            // Ice.Nohup keeps a server running when its terminal goes away.
            if (origin == ShutdownOrigin::Hangup && nohup_)
            {
                return Request::Dropped;
            }
            EnterShutdown(origin);
            break;
        case RunState::ShuttingDown:
        case RunState::Ended:
            return Request::Dropped; // already on its way down, or over
        }
    }
    events_.Deliver();
    return Request::Begun;
}

bool
RunStateMachine::BeginShutdown(ShutdownOrigin origin)
{
    {
        lock_guard<mutex> lock(mutex_);
        if (state_ != RunState::Running)
        {
            return false;
        }
        EnterShutdown(origin);
    }
    events_.Deliver();
    return true;
}

void
RunStateMachine::EnterShutdown(ShutdownOrigin origin)
{
    Enter(RunState::ShuttingDown);
    launch_.shutdownBegun = true;
    shutdownAt_ = RunClock::now();
    const string why = businessFailure_.empty() ? string(OriginName(origin)) : businessFailure_;
    const bool wasReady = launch_.ready;
    events_.Post([origin, why, wasReady](RunObserver& o) { o.ShutdownRequested(origin, why, wasReady); });
}

void
RunStateMachine::ReadyIfDue()
{
    // Once per run, and never once the shutdown has begun: a server on its way down is not
    // ready, whatever returns then.
    if (launch_.ready || state_ != RunState::Running || !awaitedAdapters_.empty())
    {
        return;
    }
    launch_.ready = true;
    const auto sinceStart = chrono::duration_cast<chrono::milliseconds>(RunClock::now() - launchedAt_);
    events_.Post([sinceStart](RunObserver& o) { o.Ready(sinceStart); });
}

void
RunStateMachine::AdapterActive(const string& name, const Ice::ObjectAdapterPtr& adapter)
{
    {
        lock_guard<mutex> lock(mutex_);
        if (state_ != RunState::Running && state_ != RunState::ShuttingDown)
        {
            return;
        }
        events_.Post([name, adapter](RunObserver& o) { o.AdapterActive(name, adapter); });
        if (readyOnAdapters_ && awaitedAdapters_.erase(name))
        {
            ReadyIfDue();
        }
    }
    events_.Deliver();
}

void
RunStateMachine::RecordBusinessFailure(const string& why)
{
    lock_guard<mutex> lock(mutex_);
    businessFailure_ = why;
}

bool
RunStateMachine::StartTimedOut()
{
    lock_guard<mutex> lock(mutex_);
    if (launch_.ready || state_ != RunState::Running)
    {
        return false;
    }
    launch_.startTimedOut = true;
    return true;
}

bool
RunStateMachine::WatchdogPinged(bool answered)
{
    {
        lock_guard<mutex> lock(mutex_);
        if (state_ != RunState::Running)
        {
            return false;
        }
        if (!answered)
        {
            return true;
        }
        events_.Post([](RunObserver& o) { o.Alive(); });
    }
    events_.Deliver();
    return true;
}

void
RunStateMachine::BusinessEnded(BusinessEnd how, const string& why)
{
    {
        lock_guard<mutex> lock(mutex_);
        if (how == BusinessEnd::Failed)
        {
            businessFailure_ = why; // also when a shutdown is already under way
        }
        if (state_ != RunState::Running && state_ != RunState::ShuttingDown)
        {
            return;
        }
        events_.Post([how, why](RunObserver& o) { o.BusinessEnded(how, why); });
        if (!readyOnAdapters_ && (how == BusinessEnd::None || how == BusinessEnd::Returned))
        {
            ReadyIfDue();
        }
    }
    events_.Deliver();
}

int
RunStateMachine::ReturnStatus()
{
    int status;
    {
        lock_guard<mutex> lock(mutex_);
        // A start that ran out of time is a failed one, whatever the business function did.
        status = businessFailure_.empty() && !launch_.startTimedOut ? EXIT_SUCCESS : EXIT_FAILURE;
        const RunClock::duration sinceShutdown =
            launch_.shutdownBegun ? RunClock::now() - shutdownAt_ : RunClock::duration::zero();
        events_.Post([status, sinceShutdown](RunObserver& o) { o.RunEnded(status, sinceShutdown); });
    }
    events_.Deliver();
    return status;
}

void
RunStateMachine::LeaveRun(bool completed)
{
    // The runner destroys the communicator as soon as run returns: let the calls into it that
    // are under way finish first, and start no new one. Not under the lock: a call under way
    // may be on its way to a shutdown request.
    gate_.Close();
    AdapterRegistry::Map dropped; // let go of outside the lock
    {
        lock_guard<mutex> lock(mutex_);
        // A run left by an exception leaves the object to a retried Start.
        Enter(completed ? RunState::Ended : RunState::Idle);
        // Now, before the runner destroys the communicator, so that a business thread that
        // outlives the run finds no adapter that is going away.
        dropped = adapters_.Close();
    }
    events_.Deliver();
}

void
RunStateMachine::EndLaunch(int status)
{
    {
        lock_guard<mutex> lock(mutex_);
        if (state_ == RunState::Starting)
        {
            // The runner failed before the run: a signal kept for it goes too.
            pending_ = ShutdownOrigin::None;
            Enter(RunState::Idle);
        }
        launch_.status = status;
        launch_.businessFailed = !businessFailure_.empty();
        const LaunchEnd end = launch_;
        events_.Post([end](RunObserver& o) { o.LaunchEnded(end); });
    }
    events_.Deliver();
    // Every event is out: the observers go, and their threads with them.
    events_.Drain();
    events_.Observe({});
}

bool
RunStateMachine::HasEnded() const
{
    lock_guard<mutex> lock(mutex_);
    return state_ == RunState::Ended;
}

bool
RunStateMachine::BusinessFailed() const
{
    lock_guard<mutex> lock(mutex_);
    return !businessFailure_.empty();
}
