//
// Reports to the SCM from the worker's thread.
//

#include "service/ServiceStatus.h"

#include "service/ScmReporter.h"
#include "support/Failures.h"

#include <string>

using namespace std;
using namespace Tavix;

Platform::ServiceStatus::Report
Platform::ServiceStatus::ToScm(SERVICE_STATUS_HANDLE handle)
{
    return [handle](const SERVICE_STATUS& status) {
        SERVICE_STATUS copy = status;
        return SetServiceStatus(handle, &copy) != 0;
    };
}

Platform::ServiceStatus::ServiceStatus(Report report, DWORD startWaitHintMs) : report_(std::move(report)), status_()
{
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status_.dwCurrentState = SERVICE_START_PENDING;
    status_.dwControlsAccepted = 0; // a stop now would find no launch to stop
    status_.dwCheckPoint = 1;
    status_.dwWaitHint = startWaitHintMs;
    // The first report from the caller, ServiceMain, before its launch goes on: a start that
    // fails at once then stops a whole failed launch after START_PENDING, not one report after it
    // (Wine's StartServiceW judges the start by the state it reads some time after the first
    // report). Nothing else can reach the status yet.
    Deliver(status_);
    worker_.reset(new BackgroundWorker([this] { return Send(); }));
}

void
Platform::ServiceStatus::Queue()
{
    queue_.push_back(status_);
}

void
Platform::ServiceStatus::AcceptControls()
{
    {
        lock_guard<mutex> lock(mutex_);
        if (accepting_ || status_.dwCurrentState == SERVICE_STOPPED)
        {
            return;
        }
        accepting_ = true;
        if (status_.dwCurrentState == SERVICE_START_PENDING)
        {
            status_.dwControlsAccepted = acceptedControls;
            ++status_.dwCheckPoint;
            Queue();
        }
    }
    worker_->Wake();
}

void
Platform::ServiceStatus::StopPending(DWORD waitHintMs)
{
    {
        lock_guard<mutex> lock(mutex_);
        if (status_.dwCurrentState == SERVICE_STOPPED || status_.dwCurrentState == SERVICE_STOP_PENDING)
        {
            return;
        }
        status_.dwCurrentState = SERVICE_STOP_PENDING;
        status_.dwControlsAccepted = 0;
        status_.dwWaitHint = waitHintMs;
        status_.dwCheckPoint = 1;
        Queue();
    }
    worker_->Wake();
}

void
Platform::ServiceStatus::RefuseControls()
{
    {
        lock_guard<mutex> lock(mutex_);
        accepting_ = false;
        if (status_.dwCurrentState == SERVICE_STOPPED || status_.dwControlsAccepted == 0)
        {
            return;
        }
        status_.dwControlsAccepted = 0;
        Queue();
    }
    worker_->Wake();
}

void
Platform::ServiceStatus::Progress()
{
    {
        lock_guard<mutex> lock(mutex_);
        if (status_.dwCurrentState != SERVICE_START_PENDING && status_.dwCurrentState != SERVICE_STOP_PENDING)
        {
            return;
        }
        ++status_.dwCheckPoint;
        Queue();
    }
    worker_->Wake();
}

void
Platform::ServiceStatus::Running()
{
    {
        lock_guard<mutex> lock(mutex_);
        if (status_.dwCurrentState != SERVICE_START_PENDING)
        {
            return; // never after the stop has begun
        }
        status_.dwCurrentState = SERVICE_RUNNING;
        status_.dwControlsAccepted = accepting_ ? acceptedControls : 0;
        status_.dwWaitHint = 0;
        status_.dwCheckPoint = 0;
        Queue();
    }
    worker_->Wake();
}

void
Platform::ServiceStatus::Ending(DWORD win32ExitCode, DWORD serviceExitCode)
{
    lock_guard<mutex> lock(mutex_);
    ending_ = true;
    endWin32_ = win32ExitCode;
    endSpecific_ = serviceExitCode;
}

void
Platform::ServiceStatus::Stopped()
{
    DWORD win32;
    DWORD specific;
    {
        lock_guard<mutex> lock(mutex_);
        win32 = ending_ ? endWin32_ : ERROR_SERVICE_SPECIFIC_ERROR;
        specific = ending_ ? endSpecific_ : RunFailed;
    }
    Stopped(win32, specific);
}

void
Platform::ServiceStatus::Stopped(DWORD win32ExitCode, DWORD serviceExitCode)
{
    unique_lock<mutex> lock(mutex_);
    if (status_.dwCurrentState != SERVICE_STOPPED)
    {
        // The state and its codes in one step: a second caller finds STOPPED and only waits.
        status_.dwCurrentState = SERVICE_STOPPED;
        status_.dwWin32ExitCode = win32ExitCode;
        status_.dwServiceSpecificExitCode = serviceExitCode;
        status_.dwControlsAccepted = 0;
        status_.dwWaitHint = 0;
        status_.dwCheckPoint = 0;
        Queue();
        lock.unlock();
        worker_->Wake();
        lock.lock();
    }
    // Bounded: the SCM answers at once, and a process that ends anyway must not hang here.
    reported_.wait_for(lock, chrono::seconds(10), [this] { return stoppedOut_; });
}

void
Platform::ServiceStatus::Repeat()
{
    {
        lock_guard<mutex> lock(mutex_);
        if (stoppedOut_)
        {
            return;
        }
        Queue();
    }
    worker_->Wake();
}

BackgroundWorker::Clock::time_point
Platform::ServiceStatus::Send()
{
    for (;;)
    {
        SERVICE_STATUS status;
        {
            lock_guard<mutex> lock(mutex_);
            if (stoppedOut_ || queue_.empty())
            {
                return BackgroundWorker::Clock::time_point::max();
            }
            // A run of one state goes out as its latest.
            size_t last = 0;
            while (last + 1 < queue_.size() && queue_[last + 1].dwCurrentState == queue_[0].dwCurrentState)
            {
                ++last;
            }
            status = queue_[last];
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(last + 1));
        }
        Deliver(status);
    }
}

void
Platform::ServiceStatus::Deliver(const SERVICE_STATUS& status)
{
    const bool sent = report_(status);
    const DWORD error = sent ? 0 : GetLastError();
    bool say = false;
    {
        lock_guard<mutex> lock(mutex_);
        if (!sent && !failureSaid_)
        {
            failureSaid_ = true;
            say = true;
        }
        if (status.dwCurrentState == SERVICE_STOPPED)
        {
            stoppedOut_ = true;
            reported_.notify_all();
        }
    }
    if (say)
    {
        // Once: the SCM that refused one report refuses the next ones for the same reason.
        ReportFailure("the service's status could not be reported to the Service Control Manager (SetServiceStatus, "
                      "error " +
                      to_string(error) + ")");
    }
}
