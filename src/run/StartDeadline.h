//
// The bound on a start (Tavix.StartTimeout, seconds from the run's beginning, when its
// communicator is up): a run that is not ready within it is shut down with a failure status,
// after an error that names the setting. A service manager that waits for the start (the SCM,
// a unit of Type=notify) then hears of a failed start instead of waiting on. Whether the run
// became ready in time is the run's to say, when the bound has passed.
//

#ifndef TAVIX_START_DEADLINE_H
#define TAVIX_START_DEADLINE_H

#include "run/RunEvents.h"
#include "support/BackgroundWorker.h"

#include <functional>
#include <memory>

namespace Tavix
{

class StartDeadline : public RunObserver
{
public:
    // Null unless Tavix.StartTimeout is positive.
    static RunObserverPtr Create(const RunBegin& run);

    // At the bound, timedOut (RunBegin::startTimedOut) says whether the start failed; when it
    // did, the error is logged and requestShutdown asked.
    StartDeadline(const Ice::LoggerPtr& logger, int seconds, std::function<bool()> timedOut,
                  std::function<void(ShutdownOrigin)> requestShutdown);

private:
    BackgroundWorker::Clock::time_point Tick();

    const Ice::LoggerPtr logger_;
    const int seconds_;
    const std::function<bool()> timedOut_;
    const std::function<void(ShutdownOrigin)> requestShutdown_;
    const BackgroundWorker::Clock::time_point deadline_;
    std::unique_ptr<BackgroundWorker> worker_; // last: stopped before the rest goes
};

}

#endif
