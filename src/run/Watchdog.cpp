//
// The watchdog's ping thread.
//

#include "run/Watchdog.h"

#include "platform/Notify.h"

#include <algorithm>

using namespace std;
using namespace Tavix;

// Lets the service manager know that the server still dispatches, by pinging it from inside the
// process. The first active adapter with a TCP endpoint supplies the ping's target; until there is
// one, a tick pings nothing and sends nothing. Otherwise a tick copies the target under mutex_,
// pings with the lock released, and sends WATCHDOG=1 if an answer came. A shutdown request sets
// stopped_, and a tick that sees it returns time_point::max() instead of a next time.
RunObserverPtr
Watchdog::Create(const RunBegin& run)
{
    if (!Platform::NotifyWanted())
    {
        return nullptr;
    }
    const chrono::microseconds interval(Platform::WatchdogInterval());
    if (interval.count() <= 0)
    {
        return nullptr;
    }
    return make_shared<Watchdog>(run.communicator->getLogger(), interval);
}

Watchdog::Watchdog(const Ice::LoggerPtr& logger, chrono::microseconds interval) :
    logger_(logger),
    period_(chrono::duration_cast<chrono::milliseconds>(interval / 2)),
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
    // Looked at again because the lock was free while the proxy was made: the first target set
    // stays.
    if (!target_)
    {
        target_ = target;
    }
}

void
Watchdog::ShutdownRequested(ShutdownOrigin, const string&, bool)
{
    lock_guard<mutex> lock(mutex_);
    stopped_ = true;
}

BackgroundWorker::Clock::time_point
Watchdog::Tick()
{
    // Taken before the ping, so that the wait for an answer does not push the next tick back.
    const auto next = BackgroundWorker::Clock::now() + period_;
    Ice::ObjectPrx target;
    {
        lock_guard<mutex> lock(mutex_);
        if (stopped_)
        {
            return BackgroundWorker::Clock::time_point::max();
        }
        target = target_;
    }
    if (!target)
    {
        return next;
    }
    // An interval of 30 s gives a period of 15000 ms and the same timeout. One under 2 ms gives a
    // period of 0, raised to 1 here because Ice refuses a timeout of 0.
    const int timeout = static_cast<int>(max<chrono::milliseconds::rep>(period_.count(), 1));
    bool alive = false;
    try
    {
        target->ice_invocationTimeout(timeout)->ice_ping();
        alive = true;
    }
    catch (const Ice::RequestFailedException&)
    {
        alive = true; // dispatched and answered, which is all the watchdog asks
    }
    catch (const Ice::Exception&)
    {
    }
    {
        lock_guard<mutex> lock(mutex_);
        // The shutdown may have begun during the ping: its outcome is then neither sent nor
        // logged.
        if (stopped_)
        {
            return BackgroundWorker::Clock::time_point::max();
        }
    }
    if (alive)
    {
        Platform::Notify("WATCHDOG=1");
        missed_ = false;
    }
    else if (!missed_)
    {
        // One warning for each series of misses: the next answer clears the flag.
        missed_ = true;
        Ice::Warning out(logger_);
        out << "the server thread pool did not answer the watchdog's ping within " << timeout
            << " ms: no WATCHDOG=1 until it does";
    }
    return next;
}
