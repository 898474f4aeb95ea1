//
// systemd's watchdog (WATCHDOG_USEC): each WATCHDOG=1 is earned by a ping that the server
// thread pool answered within a quarter of the interval, and the next ping goes out half the
// interval after it. So while the pool answers each ping within a quarter, two WATCHDOG=1 are
// at most three quarters of the interval apart, a quarter short of systemd's limit. A server
// whose dispatch threads are all stuck, or slower than that, sends none and is restarted by
// the service manager. Each answer is the run's to pass on (the Alive event, which the systemd
// notifier sends): none goes out once the shutdown has begun, and the watchdog then stops.
//

#ifndef TAVIX_WATCHDOG_H
#define TAVIX_WATCHDOG_H

#include "run/RunEvents.h"
#include "run/SelfPing.h"
#include "support/BackgroundWorker.h"

#include <functional>
#include <memory>

namespace Tavix
{

class Watchdog : public RunObserver
{
public:
    // Null unless the service manager asked this process for a watchdog.
    static RunObserverPtr Create(const RunBegin& run);

    typedef SelfPing::Pinger Ping;

    // pinged: RunBegin::watchdogPinged; ping: how a test pings, Ice's ice_ping without one.
    Watchdog(const Ice::LoggerPtr& logger, std::chrono::microseconds interval, std::function<bool(bool)> pinged,
             Ping ping = Ping());

    virtual void AdapterActive(const std::string& name, const Ice::ObjectAdapterPtr& adapter);

private:
    BackgroundWorker::Clock::time_point Tick();

    const Ice::LoggerPtr logger_;
    const std::chrono::microseconds half_;    // from a WATCHDOG=1 to the next ping
    const std::chrono::milliseconds quarter_; // the ping's bound
    const std::function<bool(bool)> pinged_;
    SelfPing ping_;                            // the first adapter's TCP endpoints, once there is one
    bool missed_ = false;                      // only the worker's thread reads and writes it
    std::unique_ptr<BackgroundWorker> worker_; // last: stopped before the rest goes
};

}

#endif
