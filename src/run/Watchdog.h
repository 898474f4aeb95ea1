//
// systemd's watchdog (WATCHDOG_USEC): WATCHDOG=1 every half interval, each one earned by a
// ping that the server thread pool answered within that half. A server whose dispatch
// threads are all stuck sends none and is restarted by the service manager.
//

#ifndef TAVIX_WATCHDOG_H
#define TAVIX_WATCHDOG_H

#include "run/BackgroundWorker.h"
#include "run/RunEvents.h"

#include <memory>
#include <mutex>

namespace Tavix
{

class Watchdog : public RunObserver
{
public:
    // Null unless the service manager asked this process for a watchdog.
    static RunObserverPtr Create(const RunBegin& run);

    Watchdog(const Ice::LoggerPtr& logger, std::chrono::microseconds interval);

    virtual void AdapterActive(const std::string& name, const Ice::ObjectAdapterPtr& adapter);
    // A server on its way down is not restarted for being slow: the shutdown bound is the
    // operator's limit then.
    virtual void ShutdownRequested(ShutdownOrigin origin, const std::string& why, bool wasReady);

private:
    BackgroundWorker::Clock::time_point Tick();

    const Ice::LoggerPtr logger_;
    const std::chrono::milliseconds period_;
    std::mutex mutex_;
    Ice::ObjectPrx target_; // the first adapter's TCP endpoints, once there is one
    bool stopped_ = false;
    bool missed_ = false;                      // only the worker's thread reads and writes it
    std::unique_ptr<BackgroundWorker> worker_; // last: stopped before the rest goes
};

}

#endif
