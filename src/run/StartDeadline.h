//
// The bound on a start (Tavix.StartTimeout, seconds from the run's beginning, when its
// communicator is up): a run that is not ready within it is shut down with a failure status,
// after an error that names the setting. A service manager that waits for the start (the SCM,
// a unit of Type=notify) then hears of a failed start instead of waiting on.
//

#ifndef TAVIX_START_DEADLINE_H
#define TAVIX_START_DEADLINE_H

#include "support/BackgroundWorker.h"
#include "run/RunEvents.h"

#include <functional>
#include <memory>
#include <mutex>

namespace Tavix
{

class StartDeadline : public RunObserver
{
public:
    // Null unless Tavix.StartTimeout is positive.
    static RunObserverPtr Create(const RunBegin& run);

    StartDeadline(const Ice::LoggerPtr& logger, int seconds, std::function<void(ShutdownOrigin)> requestShutdown);

    // Either ends the wait.
    virtual void Ready(std::chrono::milliseconds sinceStart);
    virtual void ShutdownRequested(ShutdownOrigin origin, const std::string& why, bool wasReady);

private:
    BackgroundWorker::Clock::time_point Tick();

    const Ice::LoggerPtr logger_;
    const int seconds_;
    const std::function<void(ShutdownOrigin)> requestShutdown_;
    std::mutex mutex_;
    BackgroundWorker::Clock::time_point deadline_;
    bool over_ = false;                        // ready, on its way down, or timed out already
    std::unique_ptr<BackgroundWorker> worker_; // last: stopped before the rest goes
};

}

#endif
