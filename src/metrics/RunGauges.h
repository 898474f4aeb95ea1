//
// The run as Prometheus gauges: tavix_ready, tavix_run_state, tavix_start_duration_seconds,
// tavix_shutdown_duration_seconds and tavix_build_info. One more observer of the kernel's events;
// every figure is set from an event, and it keeps nothing of the run's own.
//

#ifndef TAVIX_RUN_GAUGES_H
#define TAVIX_RUN_GAUGES_H

#include "run/RunEvents.h"

#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <memory>
#include <string>

namespace Tavix
{

class RunGauges : public RunObserver
{
public:
    // Registers the gauges, the run "starting".
    explicit RunGauges(const std::shared_ptr<prometheus::Registry>& registry);

    virtual void StateChanged(RunState state);
    virtual void Ready(std::chrono::milliseconds sinceStart);
    virtual void ShutdownRequested(ShutdownOrigin, const std::string&, bool);
    virtual void RunEnded(int status, RunClock::duration sinceShutdown);

private:
    // The gauges below live in it; the launch that made it may end before the last event.
    const std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Gauge& ready_;
    prometheus::Gauge* state_[4]; // tavix_run_state of each state shown (RunGauges.cpp)
    prometheus::Gauge& startSeconds_;
    prometheus::Gauge& shutdownSeconds_;
};

}

#endif
