//
// The launch's instruments: the observer and the metrics endpoint made from its settings.
//

#include "instruments/LaunchInstruments.h"

#include "instruments/ServerObserver.h"
#ifdef TAVIX_WITH_METRICS
#    include "metrics/MetricsModule.h"
#    include "platform/Module.h"
#endif

#include <stdexcept>

using namespace std;
using namespace Tavix;

#ifdef TAVIX_WITH_METRICS
namespace
{

// The endpoint for the setting, from the metrics module; raises runtime_error with the text
// to log when the module cannot be loaded or the endpoint cannot be served.
unique_ptr<ServedMetrics>
ServeMetrics(const string& setting)
{
    string error;
    void* entry = Platform::ModuleEntry(TAVIX_METRICS_MODULE, TAVIX_METRICS_MODULE_ENTRY, &error);
    if (!entry)
    {
        throw runtime_error("Tavix.Metrics.Endpoint=" + setting + ": cannot load the metrics module (" + error + ")");
    }
    unique_ptr<ServedMetrics> served(reinterpret_cast<TavixServeMetricsFunction*>(entry)(setting.c_str(), &error));
    if (!served)
    {
        throw runtime_error(error);
    }
    return served;
}

}

struct LaunchInstruments::Metrics
{
    explicit Metrics(const string& setting) : served(ServeMetrics(setting)) {}

    const unique_ptr<ServedMetrics> served;
};
#else
struct LaunchInstruments::Metrics
{
};
#endif

LaunchInstruments::LaunchInstruments() = default;

LaunchInstruments::~LaunchInstruments() = default;

bool
LaunchInstruments::Prepare(const RunSettings& settings)
{
    const string& endpoint = settings.metricsEndpoint;
    const int slowMs = settings.slowDispatchMs;
    if (endpoint.empty() && slowMs <= 0)
    {
        return true;
    }

    shared_ptr<ServerFigures> figures;
    if (!endpoint.empty())
    {
#ifdef TAVIX_WITH_METRICS
        try
        {
            metrics_.reset(new Metrics(endpoint));
            figures = metrics_->served->Figures();
            figures->ThreadLimit(settings.serverThreadsMax);
        }
        catch (const exception& ex)
        {
            Ice::Error out(Ice::getProcessLogger());
            out << ex.what();
            return false;
        }
#else
        Ice::Error out(Ice::getProcessLogger());
        out << "Tavix.Metrics.Endpoint is set, but this build of the library has no metrics built in: not serving "
               "metrics";
#endif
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

RunObserverPtr
LaunchInstruments::Gauges() const
{
#ifdef TAVIX_WITH_METRICS
    return metrics_ ? metrics_->served->Gauges() : nullptr;
#else
    return nullptr;
#endif
}

string
LaunchInstruments::MetricsUrl() const
{
#ifdef TAVIX_WITH_METRICS
    return metrics_ ? metrics_->served->Url() : string();
#else
    return string();
#endif
}

int
LaunchInstruments::MetricsPort() const
{
#ifdef TAVIX_WITH_METRICS
    return metrics_ ? metrics_->served->Port() : 0;
#else
    return 0;
#endif
}
