//
// The launch's instruments: the observer and the metrics endpoint made from its settings.
//

#include "instruments/LaunchInstruments.h"

#include "instruments/MetricsLoader.h"
#include "instruments/ServerObserver.h"

#include <stdexcept>

using namespace std;
using namespace Tavix;

// Turns the launch's settings into an observer for the communicator and, when an endpoint is set,
// a running metrics endpoint. Prepare comes first: it starts the endpoint, takes the figures from
// it and hands them to the observer that counts into them. The accessors only read what Prepare
// kept, and give null, empty or 0 without it.
LaunchInstruments::LaunchInstruments() = default;

LaunchInstruments::~LaunchInstruments() = default;

bool
LaunchInstruments::Prepare(const RunSettings& settings)
{
    const int slowMs = settings.slowDispatchMs;
    if (settings.metrics.endpoint.empty() && slowMs <= 0)
    {
        return true;
    }

    shared_ptr<ServerFigures> figures;
    if (!settings.metrics.endpoint.empty())
    {
        try
        {
            metrics_ = LoadMetrics(settings.metrics);
        }
        catch (const exception& ex)
        {
            Ice::Error out(Ice::getProcessLogger());
            out << ex.what();
            return false;
        }
        if (metrics_)
        {
            figures = metrics_->Figures();
            figures->ThreadLimit(settings.serverThreadsMax);
        }
    }
    // Null figures with an endpoint set mean a build without metrics: slowMs 250 still gets an
    // observer, 0 leaves nothing to watch.
    if (!figures && slowMs <= 0)
    {
        return true;
    }
    // With figures, slowMs may be 0 or less here: the observer then counts but logs no slow
    // dispatches.
    observer_ = new ServerObserver(figures, chrono::milliseconds(slowMs));
    return true;
}

Ice::Instrumentation::CommunicatorObserverPtr
LaunchInstruments::Observer() const
{
    return observer_;
}

RunObserverPtr
LaunchInstruments::Gauges() const
{
    return metrics_ ? metrics_->Gauges() : nullptr;
}

string
LaunchInstruments::MetricsUrl() const
{
    return metrics_ ? metrics_->Url() : string();
}

int
LaunchInstruments::MetricsPort() const
{
    return metrics_ ? metrics_->Port() : 0;
}
