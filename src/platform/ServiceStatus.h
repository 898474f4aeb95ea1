//
// The status a Windows service reports to the SCM. Every report goes out from one thread, in
// the order the states were set and with no lock held; while a state is pending its checkpoint
// rises every second, so that the SCM sees the start or the stop still moving.
//

#ifndef TAVIX_PLATFORM_SERVICE_STATUS_H
#define TAVIX_PLATFORM_SERVICE_STATUS_H

#include "run/BackgroundWorker.h"

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Tavix
{
namespace Platform
{

class ServiceStatus
{
public:
    // The controls the service takes while it starts and runs.
    static const DWORD acceptedControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;

    // Reports SERVICE_START_PENDING at once.
    ServiceStatus(SERVICE_STATUS_HANDLE handle, DWORD startWaitHintMs);
    ServiceStatus(const ServiceStatus&) = delete;
    ServiceStatus& operator=(const ServiceStatus&) = delete;

    // SERVICE_START_PENDING or SERVICE_STOP_PENDING, from checkpoint 1.
    void Pending(DWORD state, DWORD waitHintMs);
    // The pending state moves on: its checkpoint rises now.
    void Progress();
    void Running();
    // The last report; returns once it has gone out (the SCM may end the process after it).
    void Stopped(DWORD win32ExitCode, DWORD serviceExitCode);
    // Reports the current state again (SERVICE_CONTROL_INTERROGATE).
    void Repeat();

private:
    void Set(DWORD state, DWORD controls, DWORD waitHintMs);
    BackgroundWorker::Clock::time_point Report();

    const SERVICE_STATUS_HANDLE handle_;
    std::mutex mutex_;
    std::condition_variable reported_;
    SERVICE_STATUS status_;
    bool stoppedOut_ = false;                  // SERVICE_STOPPED has gone out: nothing may follow it
    std::unique_ptr<BackgroundWorker> worker_; // last: stopped before the rest goes
};

}
}

#endif
