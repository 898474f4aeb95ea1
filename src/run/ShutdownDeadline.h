//
// The bound on a shutdown (Tavix.ShutdownTimeout, seconds from the shutdown request): a
// dispatch that does not return holds up Ice's shutdown for as long as it runs, and the
// operator asked for an end within the bound.
//

#ifndef TAVIX_SHUTDOWN_DEADLINE_H
#define TAVIX_SHUTDOWN_DEADLINE_H

#include "run/BackgroundWorker.h"
#include "run/RunEvents.h"

#include <memory>
#include <mutex>

namespace Tavix
{

class ShutdownDeadline : public RunObserver
{
public:
    // Null unless Tavix.ShutdownTimeout is positive.
    static RunObserverPtr Create(const RunBegin& run);

    ShutdownDeadline(const Ice::LoggerPtr& logger, int seconds);

    virtual void ShutdownRequested(ShutdownOrigin origin, const std::string& why, bool wasReady);

private:
    BackgroundWorker::Clock::time_point Tick();

    const Ice::LoggerPtr logger_;
    const int seconds_;
    std::mutex mutex_;
    BackgroundWorker::Clock::time_point deadline_ = BackgroundWorker::Clock::time_point::max();
    std::string origin_;
    std::unique_ptr<BackgroundWorker> worker_; // last: stopped before the rest goes
};

}

#endif
