//
// What the library asks of the metrics module, which it loads for a launch that serves
// metrics: prometheus-cpp and libmicrohttpd are more libraries for the dynamic loader to map
// and relocate, which every start of every host would otherwise pay for. The module exports
// one function; the library and the module are built together, so C++ types cross between them.
//

#ifndef TAVIX_INSTRUMENTS_SERVED_METRICS_H
#define TAVIX_INSTRUMENTS_SERVED_METRICS_H

#include "instruments/ServerFigures.h"
#include "run/RunEvents.h"
#include "settings/Settings.h"

#include <memory>
#include <string>

namespace Tavix
{

// One launch's endpoint with what it serves. Destroying it stops the endpoint.
class ServedMetrics
{
public:
    virtual ~ServedMetrics() {}
    // What the server's observer counts into.
    virtual std::shared_ptr<ServerFigures> Figures() const = 0;
    // The run's gauges: one of the run's observers.
    virtual RunObserverPtr Gauges() const = 0;
    // Where the endpoint serves, for the trace.
    virtual std::string Url() const = 0;
    // The port it listens on, which no adapter of the run may take.
    virtual int Port() const = 0;
};

}

// The module's entry: starts the endpoint for the metrics settings, whose endpoint is a valid
// address. Returns null with *error set (a text that names the setting) when nothing can
// listen there.
extern "C" typedef Tavix::ServedMetrics* TavixServeMetricsFunction(const Tavix::MetricsSettings* settings,
                                                                   std::string* error);
#define TAVIX_METRICS_MODULE_ENTRY "TavixServeMetrics"

#endif
