//
// GET /metrics in Prometheus' text format at Tavix.Metrics.Endpoint, served by libmicrohttpd on
// one epoll thread of its own: a scrape never waits for a dispatch thread, nor for another
// client's connection, idle or slow as it may be.
//

#ifndef TAVIX_METRICS_ENDPOINT_H
#define TAVIX_METRICS_ENDPOINT_H

#include "metrics/ProcessMetrics.h"
#include "settings/Settings.h"

#include <prometheus/registry.h>

#include <memory>
#include <string>

struct MHD_Daemon;

namespace Tavix
{

class MetricsEndpoint
{
public:
    // A connection that sends nothing for this long is closed.
    static const unsigned connectionTimeoutSeconds = 5;
    // Connections served at once; past them a new connection is closed at once. Each is a
    // file descriptor of the process, which Ice's connections need too.
    static const unsigned maxConnections = 128;

    // Listens at the settings' address and port (port 0 picks a free one). Raises
    // std::invalid_argument for settings whose endpoint is not valid, and std::runtime_error
    // when it cannot listen there (the port in use, an address not this machine's); the texts
    // name the setting. Logs a warning for an address other than loopback: whoever reaches it
    // reads the metrics.
    explicit MetricsEndpoint(const MetricsSettings& settings);
    ~MetricsEndpoint();

    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    const std::shared_ptr<prometheus::Registry>& Registry() const { return registry_; }
    // Where it listens, port 0 resolved: http://host:port/metrics.
    const std::string& Url() const { return url_; }
    // The port it listens on, port 0 resolved.
    int Port() const { return port_; }

    // The scrape's text: what the registry holds and the process figures, in Prometheus' text
    // format.
    std::string Scrape() const;

private:
    std::shared_ptr<prometheus::Registry> registry_;
    const ProcessMetrics process_;
    MHD_Daemon* daemon_ = nullptr;
    std::string url_;
    int port_ = 0;
};

}

#endif
