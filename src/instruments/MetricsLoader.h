//
// Where a launch's metrics endpoint comes from: the metrics module in a build that has the
// metrics, nothing in one that has not (CMake chooses the file).
//

#ifndef TAVIX_INSTRUMENTS_METRICS_LOADER_H
#define TAVIX_INSTRUMENTS_METRICS_LOADER_H

#include "instruments/ServedMetrics.h"
#include "settings/Settings.h"

#include <memory>
#include <string>

namespace Tavix
{

// The endpoint for the metrics settings, or null when this build has no metrics (having logged
// so). Raises std::runtime_error, with the text to log, when the endpoint is not an address,
// the module cannot be loaded or the endpoint cannot be served.
std::unique_ptr<ServedMetrics> LoadMetrics(const MetricsSettings& settings);

}

#endif
