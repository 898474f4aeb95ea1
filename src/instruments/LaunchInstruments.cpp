//
// The launch's instruments: the observer and the metrics endpoint made from its settings.
//

#include "instruments/LaunchInstruments.h"

#include "instruments/MetricsLoader.h"
#include "instruments/ServerObserver.h"
#include "support/Failures.h"

#include <stdexcept>

using namespace std;
using namespace Tavix;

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
        health_ = make_shared<HealthProbes>();
        MetricsLaunch launch;
        launch.settings = settings.metrics;
        launch.health = health_;
        launch.reportFailure = &ReportFailure;
        try
        {
            metrics_ = LoadMetrics(launch);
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
        else
        {
            health_.reset(); // a build without the metrics: nothing asks the probes
        }
    }
    if (!figures && slowMs <= 0)
    {
        return true;
    }
    observer_ = new ServerObserver(figures, chrono::milliseconds(slowMs));
    return true;
}

Ice::Instrumentation::CommunicatorObserverPtr
LaunchInstruments::Observer() const
{
    return observer_;
}

vector<RunObserverPtr>
LaunchInstruments::RunObservers() const
{
    if (!metrics_)
    {
        return {};
    }
    return {metrics_->Gauges(), health_};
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
