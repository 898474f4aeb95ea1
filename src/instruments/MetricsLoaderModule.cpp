//
// A build with the metrics: the endpoint is the metrics module's, loaded from beside the library.
//

#include "instruments/MetricsLoader.h"

#include "platform/Module.h"

#include <stdexcept>

using namespace std;

unique_ptr<Tavix::ServedMetrics>
Tavix::LoadMetrics(const MetricsSettings& settings)
{
    if (!settings.valid)
    {
        throw runtime_error(settings.problem);
    }
    string error;
    void* entry = Platform::ModuleEntry(TAVIX_METRICS_MODULE, TAVIX_METRICS_MODULE_ENTRY, &error);
    if (!entry)
    {
        throw runtime_error(string(SettingName::MetricsEndpoint) + "=" + settings.endpoint +
                            ": cannot load the metrics module (" + error + ")");
    }
    unique_ptr<ServedMetrics> served(reinterpret_cast<TavixServeMetricsFunction*>(entry)(&settings, &error));
    if (!served)
    {
        throw runtime_error(error);
    }
    return served;
}
