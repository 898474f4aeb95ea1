//
// The Windows Service Control Manager told how the run goes, from the kernel's events:
// START_PENDING while it starts, its checkpoint rising with each step of the run, the stop
// controls accepted from the launch's beginning, RUNNING exactly when it is ready, STOP_PENDING
// once its shutdown begins; at the launch's end the exit codes that say why, reported with
// STOPPED as the last thing Start does (ServiceMode.h).
//

#ifndef TAVIX_SERVICE_SCM_REPORTER_H
#define TAVIX_SERVICE_SCM_REPORTER_H

#include "run/RunEvents.h"
#include "service/ServiceStatus.h"

#include <memory>
#include <mutex>

namespace Tavix
{
namespace Platform
{

// The service-specific exit codes, with SERVICE_STOPPED and ERROR_SERVICE_SPECIFIC_ERROR.
enum ServiceExitCode : DWORD
{
    StartFailed = 1,      // Ice's runner failed before the run (a missing configuration file, say)
    BusinessFailed = 2,   // the business function raised
    RunFailed = 3,        // the run ended with a failure of another kind
    ShutdownTimedOut = 4, // the shutdown outlived Tavix.ShutdownTimeout: the process was ended
    StartTimedOut = 5     // the run was not ready within Tavix.StartTimeout: it was shut down
};

// The wait hints: a start's steps without Tavix.StartTimeout, a stop without Tavix.ShutdownTimeout.
const DWORD startWaitHintMs = 10000;
const DWORD stopWaitHintMs = 20000;

class ScmReporter : public RunObserver
{
public:
    explicit ScmReporter(std::shared_ptr<ServiceStatus> status);

    virtual void StateChanged(RunState state);
    virtual void RunBegun(const RunBegin& run);
    virtual void AdapterActive(const std::string& name, const Ice::ObjectAdapterPtr& adapter);
    virtual void BusinessEnded(BusinessEnd how, const std::string& why);
    virtual void Ready(std::chrono::milliseconds sinceStart);
    virtual void ShutdownRequested(ShutdownOrigin origin, const std::string& why, bool wasReady);
    virtual void RunEnded(int status, RunClock::duration sinceShutdown);
    virtual void LaunchEnded(const LaunchEnd& end);

private:
    const std::shared_ptr<ServiceStatus> status_;
    std::mutex mutex_;
    DWORD stopWaitHint_ = stopWaitHintMs;
};

}
}

#endif
