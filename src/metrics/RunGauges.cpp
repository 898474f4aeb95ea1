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

string
LibraryVersion()
{
    return to_string(TAVIX_VERSION_MAJOR) + "." + to_string(TAVIX_VERSION_MINOR) + "." + to_string(TAVIX_VERSION_PATCH);
}

}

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
    const char* const names[Count] = {"starting", "running", "shutting_down", "ended"};
    for (int s = 0; s < Count; ++s)
    {
        state_[s] = &states.Add({{"state", names[s]}});
    }
    BuildGauge()
        .Name("tavix_build_info")
        .Help("Always 1; the labels say the library's version and the Ice version it was built with")
        .Register(*registry_)
        .Add({{"version", LibraryVersion()}, {"ice_version", ICE_STRING_VERSION}})
        .Set(1);
    Show(Starting);
}

void
RunGauges::Show(Shown shown)
{
    for (int s = 0; s < Count; ++s)
    {
        state_[s]->Set(s == shown ? 1 : 0);
    }
}

void
RunGauges::StateChanged(RunState state)
{
    switch (state)
    {
    case RunState::Starting:
        Show(Starting);
        break;
    case RunState::Running:
        Show(Running);
        break;
    case RunState::ShuttingDown:
        Show(ShuttingDown);
        break;
    case RunState::Idle: // a launch that failed before or in its run
    case RunState::Ended:
        Show(Ended);
        break;
    }
}

void
RunGauges::Ready(chrono::milliseconds sinceStart)
{
    startSeconds_.Set(chrono::duration<double>(sinceStart).count());
    ready_.Set(1);
}

void
RunGauges::ShutdownRequested(ShutdownOrigin, const string&, bool)
{
    ready_.Set(0);
}

void
RunGauges::RunEnded(int, RunClock::duration sinceShutdown)
{
    shutdownSeconds_.Set(chrono::duration<double>(sinceShutdown).count());
}
