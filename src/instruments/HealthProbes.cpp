//
// The health probes' answers, and the pings behind /livez.
//

#include "instruments/HealthProbes.h"

using namespace std;
using namespace Tavix;

const chrono::milliseconds HealthProbes::pingPeriod(1000);
const chrono::milliseconds HealthProbes::pingBound(2000);
const chrono::seconds HealthProbes::pingWhileAsked(60);

HealthProbes::HealthProbes() : worker_(new BackgroundWorker([this] { return Tick(); })) {}

void
HealthProbes::RunBegun(const RunBegin&)
{
    begun_ = true;
}

void
HealthProbes::AdapterActive(const string&, const Ice::ObjectAdapterPtr& adapter)
{
    ping_.AdapterActive(adapter);
    worker_->Wake();
}

void
HealthProbes::Ready(chrono::milliseconds)
{
    ready_ = true;
}

void
HealthProbes::ShutdownRequested(ShutdownOrigin, const string&, bool)
{
    // Before ready_ goes, so that a probe that reads not ready never reads "starting" after it.
    stopping_ = true;
    ready_ = false;
    worker_->Wake();
}

void
HealthProbes::RunEnded(int, RunClock::duration)
{
    ended_ = true;
}

ProbeAnswer
HealthProbes::Readiness() const
{
    if (ready_)
    {
        return {true, "ready"};
    }
    if (ended_)
    {
        return {false, "not ready: the run has ended"};
    }
    return {false, stopping_ ? "not ready: shutting down" : "not ready: starting"};
}

ProbeAnswer
HealthProbes::Liveness() const
{
    askedAt_ = BackgroundWorker::Clock::now().time_since_epoch().count();
    if (!pinging_.exchange(true))
    {
        // Asked for after a quiet while: a verdict from before it says nothing of now.
        answering_ = true;
        worker_->Wake();
    }
    if (ended_)
    {
        return {false, "not live: the run has ended"};
    }
    if (!begun_)
    {
        return {false, "not live: the run has not begun"};
    }
    if (stopping_)
    {
        return {true, "live: shutting down"};
    }
    if (!answering_)
    {
        return {false, "not live: the server thread pool did not answer a ping within " + to_string(pingBound.count()) +
                           " ms"};
    }
    return {true, "live"};
}

BackgroundWorker::Clock::time_point
HealthProbes::Tick()
{
    typedef BackgroundWorker::Clock Clock;
    const Clock::time_point began = Clock::now();
    if (stopping_)
    {
        return Clock::time_point::max();
    }
    if (began - Clock::time_point(Clock::duration(askedAt_.load())) > pingWhileAsked)
    {
        // Nobody asks: no pings until somebody does (Liveness wakes the worker).
        pinging_ = false;
        if (began - Clock::time_point(Clock::duration(askedAt_.load())) > pingWhileAsked)
        {
            return Clock::time_point::max();
        }
        pinging_ = true;
    }
    const SelfPing::Result result = ping_.Ping(pingBound);
    if (result != SelfPing::Result::NoTarget)
    {
        answering_ = result == SelfPing::Result::Answered;
    }
    return began + pingPeriod;
}
