//
// The bound on a shutdown (Tavix.ShutdownTimeout, seconds from the shutdown request): a
// dispatch that does not return holds up Ice's shutdown for as long as it runs, and the
// operator asked for an end within the bound.
//

#ifndef TAVIX_SHUTDOWN_DEADLINE_H
#define TAVIX_SHUTDOWN_DEADLINE_H

#include "support/BackgroundWorker.h"
#include "run/RunEvents.h"

#include <memory>
#include <mutex>

namespace Tavix
{

class ShutdownDeadline : public RunObserver
{
public:
    // What runs just before the process ends: the service manager is told first.
    typedef void (*BeforeExit)();

    // Null unless Tavix.ShutdownTimeout is positive.
    static RunObserverPtr Create(const RunBegin& run, BeforeExit beforeExit);

    ShutdownDeadline(const Ice::LoggerPtr& logger, int seconds, BeforeExit beforeExit);

    virtual void ShutdownRequested(ShutdownOrigin origin, const std::string& why, bool wasReady);

private:
    BackgroundWorker::Clock::time_point Tick();

    const Ice::LoggerPtr logger_;
    const int seconds_;
    const BeforeExit beforeExit_;
    std::mutex mutex_;
    BackgroundWorker::Clock::time_point deadline_ = BackgroundWorker::Clock::time_point::max();
    std::string origin_;
    std::unique_ptr<BackgroundWorker> worker_; // last: stopped before the rest goes
};

}

#endif
