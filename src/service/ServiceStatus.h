//
// The status a Windows service reports to the SCM. Every report goes out with no lock held:
// the first, START_PENDING, from the constructor (ServiceMain reports it before its launch goes
// on, as Windows asks), every later one from one thread of its own. Every state that was set
// goes out, in the order the states were set (within one state only its latest checkpoint and
// controls): a start that fails at once is still START_PENDING first. A pending state's
// checkpoint rises only when the run makes progress (Progress), never by a clock: a start or a
// stop that hangs looks hung to the SCM. The stop controls are accepted only once the run can
// take a stop.
//

#ifndef TAVIX_SERVICE_SERVICE_STATUS_H
#define TAVIX_SERVICE_SERVICE_STATUS_H

#include "support/BackgroundWorker.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace Tavix
{
namespace Platform
{

class ServiceStatus
{
public:
    // The controls the service takes once its launch has begun, while it starts and runs.
    static const DWORD acceptedControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;

    // Where a report goes: SetServiceStatus on the service's handle; false when it failed
    // (GetLastError says why).
    typedef std::function<bool(const SERVICE_STATUS&)> Report;
    static Report ToScm(SERVICE_STATUS_HANDLE handle);

    // Reports SERVICE_START_PENDING, checkpoint 1, no control accepted yet, before it returns.
    ServiceStatus(Report report, DWORD startWaitHintMs);
    ServiceStatus(const ServiceStatus&) = delete;
    ServiceStatus& operator=(const ServiceStatus&) = delete;

    // The run can take a stop from now on: the stop controls are accepted (and the start has
    // moved on: its checkpoint rises).
    void AcceptControls();
    // SERVICE_STOP_PENDING, from checkpoint 1, no control accepted.
    void StopPending(DWORD waitHintMs);
    // No control is accepted any more, in the state the service is in (a start that failed
    // before its run: START_PENDING until STOPPED).
    void RefuseControls();
    // The pending state moves on: its checkpoint rises now. Nothing outside a pending state.
    void Progress();
    void Running();
    // The codes the last report is to carry (the launch's end); not reported yet.
    void Ending(DWORD win32ExitCode, DWORD serviceExitCode);
    // The last report, with the codes of Ending (without it: a run that failed), or with those
    // given; the first call decides, in one step. Returns once it has gone out (the SCM may end
    // the process after it).
    void Stopped();
    void Stopped(DWORD win32ExitCode, DWORD serviceExitCode);
    // Reports the current state again (SERVICE_CONTROL_INTERROGATE), checkpoint unchanged.
    void Repeat();

private:
    BackgroundWorker::Clock::time_point Send();
    void Deliver(const SERVICE_STATUS& status); // with no lock held
    void Queue();                               // under mutex_: status_ as it is now goes out after what is queued

    const Report report_;
    std::mutex mutex_;
    std::condition_variable reported_;
    SERVICE_STATUS status_;
    std::deque<SERVICE_STATUS> queue_; // set, not yet reported, in order
    bool accepting_ = false;
    bool ending_ = false;
    DWORD endWin32_ = 0;
    DWORD endSpecific_ = 0;
    bool stoppedOut_ = false;                  // SERVICE_STOPPED has gone out: nothing may follow it
    bool failureSaid_ = false;                 // a failed report has been reported, once
    std::unique_ptr<BackgroundWorker> worker_; // last: stopped before the rest goes
};

}
}

#endif
