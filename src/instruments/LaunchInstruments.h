//
// What a launch installs before Ice's runner starts, for the settings that watch a server
// while it runs: the metrics endpoint (Tavix.Metrics.Endpoint) and the slow dispatch lines
// (Tavix.Trace.SlowDispatch). Both need the communicator's observer, which only the
// runner's InitializationData can carry; with neither set, nothing is installed.
//

#ifndef TAVIX_LAUNCH_INSTRUMENTS_H
#define TAVIX_LAUNCH_INSTRUMENTS_H

#include "instruments/HealthProbes.h"
#include "instruments/ServedMetrics.h"
#include "run/RunEvents.h"
#include "settings/Settings.h"

#include <Ice/Ice.h>

#include <memory>
#include <string>
#include <vector>

namespace Tavix
{

class LaunchInstruments
{
public:
    LaunchInstruments();
    ~LaunchInstruments();
    LaunchInstruments(const LaunchInstruments&) = delete;
    LaunchInstruments& operator=(const LaunchInstruments&) = delete;

    // Returns false, having logged why on the process logger, when the metrics endpoint is
    // not an address or cannot listen there: the launch then fails.
    bool Prepare(const RunSettings& settings);

    // The communicator's observer, or null when nothing is to be watched.
    Ice::Instrumentation::CommunicatorObserverPtr Observer() const;
    // The run's observers that the metrics need (their gauges, the health probes), when the
    // launch serves metrics; else none.
    std::vector<RunObserverPtr> RunObservers() const;
    // Where the metrics are served, or empty.
    std::string MetricsUrl() const;
    // The port they are served on, or 0.
    int MetricsPort() const;

private:
    Ice::Instrumentation::CommunicatorObserverPtr observer_;
    std::shared_ptr<HealthProbes> health_;
    std::unique_ptr<ServedMetrics> metrics_; // after health_: stopped before it goes
};

}

#endif
