//
// The run's events as the service's status.
//

#include "platform/ScmReporter.h"

#include "platform/ServiceLogs.h"

#include <cstdlib>

using namespace std;
using namespace Tavix;

// Turns the events of a run into reports on the shared ServiceStatus, from the start through
// Running to Stopped. RunBegun works out the wait hint for a stop and keeps it under the mutex,
// and ShutdownRequested reads it back.
Platform::ScmReporter::ScmReporter(shared_ptr<ServiceStatus> status) : status_(std::move(status)) {}

void
Platform::ScmReporter::RunBegun(const RunBegin& run)
{
    const int timeout = run.settings.shutdownTimeout;
    {
        lock_guard<mutex> lock(mutex_);
        // A timeout of 30 s gives a hint of 30000 ms; zero or less falls back to stopWaitHintMs.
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
    status_->Pending(SERVICE_STOP_PENDING, hint);
}

void
Platform::ScmReporter::LaunchEnded(const LaunchEnd& end)
{
    // The status alone decides success. Otherwise the earliest cause wins: a run never entered is
    // StartFailed, whatever the other flags say.
    if (end.status == EXIT_SUCCESS)
    {
        status_->Stopped(NO_ERROR, 0);
        return;
    }
    const DWORD code = !end.ran ? StartFailed : end.businessFailed ? BusinessFailed : RunFailed;
    status_->Stopped(ERROR_SERVICE_SPECIFIC_ERROR, code);
}
