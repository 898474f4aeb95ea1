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
    ping_(ping ? std::move(ping)
               : [](const Ice::ObjectPrx& target,
                    chrono::milliseconds
                        bound) { target->ice_invocationTimeout(static_cast<int>(bound.count()))->ice_ping(); }),
    // Made on the kernel's thread, so the worker's thread inherits its blocked signals.
    worker_(new BackgroundWorker([this] { return Tick(); }))
{
}

void
Watchdog::AdapterActive(const string&, const Ice::ObjectAdapterPtr& adapter)
{
    {
        lock_guard<mutex> lock(mutex_);
        if (target_)
        {
            return;
        }
    }
    // The ping goes over the network to one of the server's own TCP endpoints, so that it is
    // dispatched by the server thread pool like any client's.
    Ice::EndpointSeq tcp;
    for (const Ice::EndpointPtr& e : adapter->getEndpoints())
    {
        if (e->getInfo()->type() == Ice::TCPEndpointType)
        {
            tcp.push_back(e);
        }
    }
    if (tcp.empty())
    {
        return;
    }
    Ice::Identity id;
    id.name = "watchdog";
    id.category = "Tavix";
    const Ice::ObjectPrx target = adapter->createDirectProxy(id)->ice_endpoints(tcp)->ice_collocationOptimized(false);
    lock_guard<mutex> lock(mutex_);
    if (!target_)
    {
        target_ = target;
    }
}

BackgroundWorker::Clock::time_point
Watchdog::Tick()
{
    typedef BackgroundWorker::Clock Clock;
    const Clock::time_point began = Clock::now();
    Ice::ObjectPrx target;
    {
        lock_guard<mutex> lock(mutex_);
        target = target_;
    }
    if (!target)
    {
        return began + half_;
    }
    bool answered = false;
    try
    {
        ping_(target, quarter_);
        answered = true;
    }
    catch (const Ice::RequestFailedException&)
    {
        answered = true; // dispatched and answered, which is all the watchdog asks
    }
    catch (const Ice::Exception&)
    {
    }
    const Clock::time_point ended = Clock::now();
    // An answer later than the bound (Ice's timer late on a busy machine) would eat into the
    // quarter kept to spare: it earns nothing either.
    answered = answered && ended - began <= quarter_;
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
