//
// A build without the metrics: the setting is said to be in vain, and the run goes on without.
//

#include "instruments/MetricsLoader.h"

#include "settings/Settings.h"

#include <Ice/Ice.h>

std::unique_ptr<Tavix::ServedMetrics>
Tavix::LoadMetrics(const MetricsSettings&)
{
    Ice::Error out(Ice::getProcessLogger());
    out << Tavix::SettingName::MetricsEndpoint
        << " is set, but this build of the library has no metrics built in: not serving "
           "metrics";
    return nullptr;
}
