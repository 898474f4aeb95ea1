//
// The run's gauges, moved by the kernel's events.
//

#include "metrics/RunGauges.h"

#include <Tavix/Tavix.h>

using namespace std;
using namespace Tavix;
using namespace prometheus;

namespace
{

// The states tavix_run_state shows, one series each; a run back to Idle shows as ended.
const RunState shownStates[] = {RunState::Starting, RunState::Running, RunState::ShuttingDown, RunState::Ended};

// The state's label value, also what StateChanged compares, so states with the same text share a
// series. The switch has no default, which lets the compiler warn when a new RunState is not
// handled.
const char*
Label(RunState state)
{
    switch (state)
    {
    case RunState::Starting:
        return "starting";
    case RunState::Running:
        return "running";
    case RunState::ShuttingDown:
        return "shutting_down";
    case RunState::Idle: // a launch that failed before or in its run
    case RunState::Ended:
        break;
    }
    return "ended";
}

string
LibraryVersion()
{
    return to_string(TAVIX_VERSION_MAJOR) + "." + to_string(TAVIX_VERSION_MINOR) + "." + to_string(TAVIX_VERSION_PATCH);
}

}

// Registers the gauges and keeps references to them, which stay valid because registry_ holds the
// registry that owns them. The initializers read registry_, so the class must declare it before
// the gauges. Adding a series with no labels makes it appear in scrapes at once, with the value 0,
// before any event has come.
RunGauges::RunGauges(const shared_ptr<Registry>& registry) :
    registry_(registry),
    ready_(BuildGauge()
               .Name("tavix_ready")
               .Help("1 while the server is ready (the point of systemd's READY=1) and not shutting down, else 0")
               .Register(*registry_)
               .Add({})),
    startSeconds_(BuildGauge()
                      .Name("tavix_start_duration_seconds")
                      .Help("Seconds from Start to ready; 0 until the run is ready")
                      .Register(*registry_)
                      .Add({})),
    shutdownSeconds_(BuildGauge()
                         .Name("tavix_shutdown_duration_seconds")
                         .Help("Seconds from the shutdown request to the end of the run; 0 until the run has ended")
                         .Register(*registry_)
                         .Add({}))
{
    Family<Gauge>& states = BuildGauge()
                                .Name("tavix_run_state")
                                .Help("The run's state: 1 for the state it is in, 0 for the others")
                                .Register(*registry_);
    // The loops here and in StateChanged index both arrays by s, so a state added to one needs a
    // place in the other.
    static_assert(sizeof(shownStates) / sizeof(shownStates[0]) == sizeof(state_) / sizeof(state_[0]), "a series each");
    for (size_t s = 0; s < sizeof(state_) / sizeof(state_[0]); ++s)
    {
        state_[s] = &states.Add({{"state", Label(shownStates[s])}});
    }
    BuildGauge()
        .Name("tavix_build_info")
        .Help("Always 1; the labels say the library's version and the Ice version it was built with")
        .Register(*registry_)
        .Add({{"version", LibraryVersion()}, {"ice_version", ICE_STRING_VERSION}})
        .Set(1);
    // Until the first event the run shows as starting, rather than with all states at 0.
    StateChanged(RunState::Starting);
}

void
RunGauges::StateChanged(RunState state)
{
    // Idle and Ended share their series.
    const string label = Label(state);
    // Each series is written every time, so the state just left goes back to 0: on Running,
    // "running" gets 1 and the other three 0.
    for (size_t s = 0; s < sizeof(state_) / sizeof(state_[0]); ++s)
    {
        state_[s]->Set(label == Label(shownStates[s]) ? 1 : 0);
    }
}

void
RunGauges::Ready(chrono::milliseconds sinceStart)
{
    // Converted to seconds with their fraction: 1500 ms gives 1.5. It is set before ready_, so the
    // duration is there once the server shows as ready.
    startSeconds_.Set(chrono::duration<double>(sinceStart).count());
    ready_.Set(1);
}

void
RunGauges::ShutdownRequested(ShutdownOrigin, const string&, bool)
{
    // Readiness ends with the request, not with the end of the run; a repeated request changes
    // nothing. The start duration keeps its value.
    ready_.Set(0);
}

void
RunGauges::RunEnded(int, RunClock::duration sinceShutdown)
{
    // The clock's own unit is converted to seconds as a double, so parts of a second are kept.
    shutdownSeconds_.Set(chrono::duration<double>(sinceShutdown).count());
}
