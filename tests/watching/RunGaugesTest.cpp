// The run's gauges on their own, fed the kernel's events: each figure is the value the event
// carries, in seconds, under the name that says it is a duration.

#include "metrics/RunGauges.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>
#include <string>

using namespace std;
using Tavix::RunState;

namespace
{

// The unlabelled gauges of the registry, and the run state's by state.
map<string, double>
Gauges(prometheus::Registry& registry)
{
    map<string, double> values;
    for (const prometheus::MetricFamily& f : registry.Collect())
    {
        for (const prometheus::ClientMetric& m : f.metric)
        {
            string name = f.name;
            for (const prometheus::ClientMetric::Label& l : m.label)
            {
                if (l.name == "state")
                {
                    name += "/" + l.value;
                }
            }
            if (f.name != "tavix_build_info")
            {
                values[name] = m.gauge.value;
            }
        }
    }
    return values;
}

map<string, double>
Expected(const char* state, double ready, double start, double shutdown)
{
    map<string, double> values = {
        {"tavix_ready", ready}, {"tavix_start_duration_seconds", start}, {"tavix_shutdown_duration_seconds", shutdown}};
    for (const char* s : {"starting", "running", "shutting_down", "ended"})
    {
        values[string("tavix_run_state/") + s] = string(s) == state ? 1 : 0;
    }
    return values;
}

// A run from its start to its end after a Stop: the start's duration from the Ready event,
// the shutdown's from the RunEnded event, both as the events count them (from Start and
// from the shutdown request), never from the clock's epoch.
TEST(RunGauges, EachFigureIsTheEventsDurationInSeconds)
{
    const auto registry = make_shared<prometheus::Registry>();
    Tavix::RunGauges gauges(registry);
    EXPECT_EQ(Expected("starting", 0, 0, 0), Gauges(*registry));

    gauges.StateChanged(RunState::Running);
    gauges.Ready(chrono::milliseconds(1250));
    EXPECT_EQ(Expected("running", 1, 1.25, 0), Gauges(*registry));

    gauges.ShutdownRequested(Tavix::ShutdownOrigin::Stop, "Stop", true);
    gauges.StateChanged(RunState::ShuttingDown);
    EXPECT_EQ(Expected("shutting_down", 0, 1.25, 0), Gauges(*registry));

    gauges.RunEnded(0, chrono::milliseconds(375));
    gauges.StateChanged(RunState::Ended);
    EXPECT_EQ(Expected("ended", 0, 1.25, 0.375), Gauges(*registry));
}

// A launch whose runner fails before the run, or whose run is left by an exception, goes back
// to Idle: shown as ended, as a run that ended is, so that no series says it is still starting.
TEST(RunGauges, ALaunchThatFailsShowsAsEnded)
{
    for (const vector<RunState>& states : {vector<RunState>{RunState::Starting, RunState::Idle},
                                           vector<RunState>{RunState::Starting, RunState::Running, RunState::Idle}})
    {
        const auto registry = make_shared<prometheus::Registry>();
        Tavix::RunGauges gauges(registry);
        for (const RunState state : states)
        {
            gauges.StateChanged(state);
        }
        EXPECT_EQ(Expected("ended", 0, 0, 0), Gauges(*registry)) << states.size() << " states";
    }
}

}
