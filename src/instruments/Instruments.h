//
// What a launch installs before Ice's runner starts, for the settings that watch a server
// while it runs: the metrics endpoint (Tavix.Metrics.Endpoint) and the slow dispatch lines
// (Tavix.Trace.SlowDispatch). Both need the communicator's observer, which only the
// runner's InitializationData can carry; with neither set, nothing is installed and the
// runner is called as it is without them.
//

#ifndef TAVIX_INSTRUMENTS_H
#define TAVIX_INSTRUMENTS_H

#include <Ice/Ice.h>

#include <memory>
#include <string>

namespace Tavix
{

struct RunBegin;
class RunObserver;
typedef std::shared_ptr<RunObserver> RunObserverPtr;

class Instruments
{
public:
    Instruments();
    ~Instruments();
    Instruments(const Instruments&) = delete;
    Instruments& operator=(const Instruments&) = delete;

    // Reads the settings as the run will see them: the runner's file, then --Ice.Config (or
    // ICE_CONFIG), then the command line's --Ice.* and --Tavix.* options. A file that cannot
    // be read installs nothing: the runner, called as without these settings, reports it.
    // Returns false, having logged why on the process logger, when the metrics endpoint is
    // not an address or cannot listen there: the launch then fails.
    bool Prepare(int argc, const char* const argv[], const std::string& configFile);

    // True when the runner is to be given InitData(); false when it is to be called as usual.
    bool Installed() const;
    // The runner's file loaded into its properties, as Ice's file overload of main loads it,
    // and the observer.
    const Ice::InitializationData& InitData() const;

private:
    struct Metrics;
    Ice::InitializationData initData_;
    std::unique_ptr<Metrics> metrics_;
};

// The run's gauges when the launch under way serves metrics, else null: one of the run's
// observers (RunObservers.cpp).
RunObserverPtr CreateRunGauges(const RunBegin& run);

}

#endif
