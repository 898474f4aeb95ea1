//
// systemd's watchdog (WATCHDOG_USEC): each WATCHDOG=1 is earned by a ping that the server
// thread pool answered within a quarter of the interval, and the next ping goes out half the
// interval after it. So while the pool answers each ping within a quarter, two WATCHDOG=1 are
// at most three quarters of the interval apart, a quarter short of systemd's limit. A server
// whose dispatch threads are all stuck, or slower than that, sends none and is restarted by
// the service manager. None goes out once the shutdown has begun.
//

#ifndef TAVIX_WATCHDOG_H
#define TAVIX_WATCHDOG_H

#include "support/BackgroundWorker.h"
#include "run/RunEvents.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace Tavix
{

class Watchdog : public RunObserver
{
public:
    // Null unless the service manager asked this process for a watchdog.
    static RunObserverPtr Create(const RunBegin& run);

    // Pings the target within the bound, raising as Ice's ice_ping does; without one, Ice's own.
    // The watchdog measures the answer's time itself: a ping may come back later than its bound.
    typedef std::function<void(const Ice::ObjectPrx& target, std::chrono::milliseconds bound)> Ping;

    Watchdog(const Ice::LoggerPtr& logger, std::chrono::microseconds interval, Ping ping = Ping());

    virtual void AdapterActive(const std::string& name, const Ice::ObjectAdapterPtr& adapter);
    // A server on its way down is not restarted for being slow: the shutdown bound is the
    // operator's limit then.
    virtual void ShutdownRequested(ShutdownOrigin origin, const std::string& why, bool wasReady);

private:
    BackgroundWorker::Clock::time_point Tick();

    const Ice::LoggerPtr logger_;
    const std::chrono::microseconds half_;    // from a WATCHDOG=1 to the next ping
    const std::chrono::milliseconds quarter_; // the ping's bound
    const Ping ping_;
    std::mutex mutex_;
    std::condition_variable sent_;
    Ice::ObjectPrx target_; // the first adapter's TCP endpoints, once there is one
    bool stopped_ = false;
    bool sending_ = false;                     // a WATCHDOG=1 is on its way out
    bool missed_ = false;                      // only the worker's thread reads and writes it
    std::unique_ptr<BackgroundWorker> worker_; // last: stopped before the rest goes
};

}

#endif
