//
// The watchdog's ping thread.
//

#include "service/Watchdog.h"

#include "platform/Notify.h"

#include <algorithm>

using namespace std;
using namespace Tavix;

RunObserverPtr
Watchdog::Create(const RunBegin& run)
{
    if (!Platform::NotifyWanted())
    {
        return nullptr;
    }
    const chrono::microseconds interval(Platform::WatchdogInterval());
    if (interval.count() <= 0 || !run.watchdogPinged)
    {
        return nullptr;
    }
    return make_shared<Watchdog>(run.communicator->getLogger(), interval, run.watchdogPinged);
}

Watchdog::Watchdog(const Ice::LoggerPtr& logger, chrono::microseconds interval, function<bool(bool)> pinged,
                   Ping ping) :
    logger_(logger),
    half_(interval / 2),
    // Whole milliseconds for Ice's invocation timeout, rounded down to stay within the quarter.
    quarter_(max(chrono::duration_cast<chrono::milliseconds>(interval / 4), chrono::milliseconds(1))),
    pinged_(std::move(pinged)),
    ping_(std::move(ping)),
    // Made on the kernel's thread, so the worker's thread inherits its blocked signals.
    worker_(new BackgroundWorker([this] { return Tick(); }))
{
}

void
Watchdog::AdapterActive(const string&, const Ice::ObjectAdapterPtr& adapter)
{
    ping_.AdapterActive(adapter);
}

BackgroundWorker::Clock::time_point
Watchdog::Tick()
{
    typedef BackgroundWorker::Clock Clock;
    const Clock::time_point began = Clock::now();
    // An answer later than the quarter (Ice's timer late on a busy machine) counts as none: it
    // would eat into the quarter kept to spare.
    const SelfPing::Result result = ping_.Ping(quarter_);
    if (result == SelfPing::Result::NoTarget)
    {
        return began + half_;
    }
    const bool answered = result == SelfPing::Result::Answered;
    const Clock::time_point ended = Clock::now();
    // The run passes an answer on in order with its other events, and says whether it still
    // runs: a ping that failed because the shutdown has begun is no missed one.
    if (!pinged_(answered))
    {
        return Clock::time_point::max();
    }
    if (answered)
    {
        missed_ = false;
        // The next one is then due between half and three quarters of the interval from now.
        return ended + half_;
    }
    if (!missed_)
    {
        missed_ = true;
        Ice::Warning out(logger_);
        out << "the server thread pool did not answer the watchdog's ping within " << quarter_.count()
            << " ms: no WATCHDOG=1 until it does";
    }
    return began + half_;
}
