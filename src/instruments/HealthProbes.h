//
// What the metrics endpoint's /readyz and /livez answer. Ready is the run's Ready event, the
// one that sends systemd's READY=1 and reports SERVICE_RUNNING, up to its shutdown request.
// Live is the run from its beginning to its end while the server thread pool answers the
// server's own ping (run/SelfPing.h, the watchdog's test) within pingBound, one every
// pingPeriod; before the first adapter with a TCP endpoint there is nothing to ping. The pings
// go on while /livez is asked for, within pingWhileAsked of the last time: a server nobody
// probes is not pinged, and its figures hold no ping's connection. Once the shutdown has begun
// the pings stop, as the watchdog's do: a server on its way down is not restarted for being
// slow, the shutdown bound is the operator's limit then.
//

#ifndef TAVIX_HEALTH_PROBES_H
#define TAVIX_HEALTH_PROBES_H

#include "instruments/ServedMetrics.h"
#include "run/RunEvents.h"
#include "run/SelfPing.h"
#include "support/BackgroundWorker.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace Tavix
{

class HealthProbes : public RunObserver, public RunHealth
{
public:
    static const std::chrono::milliseconds pingPeriod;
    static const std::chrono::milliseconds pingBound;
    static const std::chrono::seconds pingWhileAsked;

    // Its ping thread starts here: made on the kernel's thread, it inherits its blocked signals.
    HealthProbes();

    virtual void RunBegun(const RunBegin&);
    virtual void AdapterActive(const std::string& name, const Ice::ObjectAdapterPtr& adapter);
    virtual void Ready(std::chrono::milliseconds sinceStart);
    virtual void ShutdownRequested(ShutdownOrigin origin, const std::string& why, bool wasReady);
    virtual void RunEnded(int status, RunClock::duration sinceShutdown);

    virtual ProbeAnswer Readiness() const;
    virtual ProbeAnswer Liveness() const;

private:
    BackgroundWorker::Clock::time_point Tick();

    SelfPing ping_;
    std::atomic<bool> begun_{false};
    std::atomic<bool> ready_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ended_{false};
    mutable std::atomic<bool> answering_{true};    // the last ping's verdict; none yet counts as answered
    mutable std::atomic<bool> pinging_{false};     // asked for lately
    mutable std::atomic<std::int64_t> askedAt_{0}; // the last time, steady clock
    std::unique_ptr<BackgroundWorker> worker_;     // last: stopped before the rest goes
};

}

#endif
