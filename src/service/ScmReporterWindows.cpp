//
// The run's events as the service's status.
//

#include "service/ScmReporter.h"

#include "service/ServiceLogs.h"

#include <cstdlib>

using namespace std;
using namespace Tavix;

Platform::ScmReporter::ScmReporter(shared_ptr<ServiceStatus> status) : status_(std::move(status)) {}

void
Platform::ScmReporter::StateChanged(RunState state)
{
    // From Starting on, a stop is kept for the run or begins its shutdown: never lost.
    if (state == RunState::Starting)
    {
        status_->AcceptControls();
    }
}

void
Platform::ScmReporter::RunBegun(const RunBegin& run)
{
    const int timeout = run.settings.shutdownTimeout;
    {
        lock_guard<mutex> lock(mutex_);
        stopWaitHint_ = timeout > 0 ? static_cast<DWORD>(timeout) * 1000 : stopWaitHintMs;
    }
    UseRunLogs(run);
    status_->Progress();
}

void
Platform::ScmReporter::AdapterActive(const string&, const Ice::ObjectAdapterPtr&)
{
    status_->Progress();
}

void
Platform::ScmReporter::BusinessEnded(BusinessEnd, const string&)
{
    status_->Progress();
}

void
Platform::ScmReporter::Ready(chrono::milliseconds)
{
    status_->Running();
}

void
Platform::ScmReporter::ShutdownRequested(ShutdownOrigin, const string&, bool)
{
    DWORD hint;
    {
        lock_guard<mutex> lock(mutex_);
        hint = stopWaitHint_;
    }
    status_->StopPending(hint);
}

void
Platform::ScmReporter::RunEnded(int, RunClock::duration)
{
    status_->Progress(); // the stop's step: the run is over, the runner destroys the communicator
}

void
Platform::ScmReporter::LaunchEnded(const LaunchEnd& end)
{
    // The service is on its way down whatever came before: no stop is accepted that could find
    // no run. A runner that failed before the run began no shutdown: its start goes from
    // START_PENDING to STOPPED. STOPPED itself goes out when Start is about to return
    // (Platform::EndService).
    DWORD hint;
    {
        lock_guard<mutex> lock(mutex_);
        hint = stopWaitHint_;
    }
    if (end.ran || end.shutdownBegun)
    {
        status_->StopPending(hint);
    }
    else
    {
        status_->RefuseControls();
    }
    if (end.status == EXIT_SUCCESS)
    {
        status_->Ending(NO_ERROR, 0);
        return;
    }
    const DWORD code = !end.ran             ? StartFailed
                       : end.businessFailed ? BusinessFailed
                       : end.startTimedOut  ? StartTimedOut
                                            : RunFailed;
    status_->Ending(ERROR_SERVICE_SPECIFIC_ERROR, code);
}
