//
// Reports to the SCM from the worker's thread.
//

#include "platform/ServiceStatus.h"

using namespace std;
using namespace Tavix;

// Keeps one SERVICE_STATUS under the mutex and sends copies of it to the SCM from the worker's
// thread. The public methods change the status or leave it, then wake the worker, which calls
// Report. Report returns the time of its next call, or the clock's maximum to wait for a wake. The
// worker is made last, because it may call Report before the constructor returns.
Platform::ServiceStatus::ServiceStatus(SERVICE_STATUS_HANDLE handle, DWORD startWaitHintMs) : handle_(handle), status_()
{
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status_.dwCurrentState = SERVICE_START_PENDING;
    status_.dwControlsAccepted = acceptedControls;
    status_.dwWaitHint = startWaitHintMs;
    // Its first report, at once, is the start's first checkpoint.
    worker_.reset(new BackgroundWorker([this] { return Report(); }));
}

void
Platform::ServiceStatus::Pending(DWORD state, DWORD waitHintMs)
{
    // A service on its way down takes no further controls.
    Set(state, state == SERVICE_STOP_PENDING ? 0 : acceptedControls, waitHintMs);
}

void
Platform::ServiceStatus::Progress()
{
    // Report raises the checkpoint only in a pending state; when running, this sends the same
    // status again.
    worker_->Wake();
}

void
Platform::ServiceStatus::Running()
{
    Set(SERVICE_RUNNING, acceptedControls, 0);
}

void
Platform::ServiceStatus::Stopped(DWORD win32ExitCode, DWORD serviceExitCode)
{
    unique_lock<mutex> lock(mutex_);
    if (status_.dwCurrentState == SERVICE_STOPPED)
    {
        return; // said once
    }
    status_.dwWin32ExitCode = win32ExitCode;
    status_.dwServiceSpecificExitCode = serviceExitCode;
    // Set locks the same mutex, which is not recursive, so it must be free here.
    lock.unlock();
    Set(SERVICE_STOPPED, 0, 0);
    lock.lock();
    // Bounded: the SCM answers at once, and a process that ends anyway must not hang here.
    reported_.wait_for(lock, chrono::seconds(10), [this] { return stoppedOut_; });
}

void
Platform::ServiceStatus::Repeat()
{
    worker_->Wake();
}

void
Platform::ServiceStatus::Set(DWORD state, DWORD controls, DWORD waitHintMs)
{
    {
        lock_guard<mutex> lock(mutex_);
        // SERVICE_STOPPED is final: a late Running or Pending changes nothing.
        if (status_.dwCurrentState == SERVICE_STOPPED)
        {
            return;
        }
        status_.dwCurrentState = state;
        status_.dwControlsAccepted = controls;
        status_.dwWaitHint = waitHintMs;
        // Report raises this before sending, so a new pending state goes out with 1, while running
        // and stopped keep 0.
        status_.dwCheckPoint = 0;
    }
    worker_->Wake();
}

BackgroundWorker::Clock::time_point
Platform::ServiceStatus::Report()
{
    SERVICE_STATUS status;
    {
        lock_guard<mutex> lock(mutex_);
        if (stoppedOut_)
        {
            return BackgroundWorker::Clock::time_point::max();
        }
        const bool pending =
            status_.dwCurrentState == SERVICE_START_PENDING || status_.dwCurrentState == SERVICE_STOP_PENDING;
        if (pending)
        {
            // Each report of a pending state is a step: by the clock, or by the run's progress.
            ++status_.dwCheckPoint;
        }
        status = status_;
    }
    SetServiceStatus(handle_, &status);
    lock_guard<mutex> lock(mutex_);
    // Looks at the copy that was sent, since status_ may have become SERVICE_STOPPED during the
    // call without having gone out yet.
    if (status.dwCurrentState == SERVICE_STOPPED)
    {
        stoppedOut_ = true;
        reported_.notify_all();
        return BackgroundWorker::Clock::time_point::max();
    }
    // Looks at the current state instead: if Running was set during the call, no repeat is due.
    if (status_.dwCurrentState == SERVICE_START_PENDING || status_.dwCurrentState == SERVICE_STOP_PENDING)
    {
        return BackgroundWorker::Clock::now() + chrono::seconds(1);
    }
    return BackgroundWorker::Clock::time_point::max();
}
