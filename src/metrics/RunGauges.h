//
// The run as Prometheus gauges: tavix_ready, tavix_run_state, tavix_start_seconds,
// tavix_shutdown_seconds and tavix_build_info. One more observer of the kernel's events;
// it keeps no copy of the run's state, only the figures it publishes.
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
    // Registers the gauges, the run "starting"; url is where they are served, for the trace.
    RunGauges(const std::shared_ptr<prometheus::Registry>& registry, const std::string& url);

    virtual void RunBegun(const RunBegin& run);
    virtual void Ready(std::chrono::milliseconds sinceStart);
    virtual void ShutdownRequested(ShutdownOrigin, const std::string&, bool);
    virtual void RunEnded(int status);

private:
    enum State
    {
        Starting,
        Running,
        ShuttingDown,
        Ended,
        States
    };
    void Enter(State state);

    // The gauges below live in it; the launch that made it may end before the last event.
    const std::shared_ptr<prometheus::Registry> registry_;
    const std::string url_;
    prometheus::Gauge& ready_;
    prometheus::Gauge* state_[States];
    prometheus::Gauge& startSeconds_;
    prometheus::Gauge& shutdownSeconds_;
    RunClock::time_point shutdownRequestedAt_;
};

}

#endif
