//
// GET /metrics in Prometheus' text format at Tavix.Metrics.Endpoint, served by prometheus-cpp's
// exposer from threads of its own: a scrape never waits for a dispatch thread.
//

#ifndef TAVIX_METRICS_ENDPOINT_H
#define TAVIX_METRICS_ENDPOINT_H

#include <prometheus/exposer.h>
#include <prometheus/registry.h>

#include <memory>
#include <string>

namespace Tavix
{

class MetricsEndpoint
{
public:
    // Listens at host:port (an IPv4 address; port 0 picks a free one). Raises std::invalid_argument for a value that is not host:port, and
    // std::runtime_error when it cannot listen there; the texts name the setting.
    explicit MetricsEndpoint(const std::string& setting);
    ~MetricsEndpoint();

    const std::shared_ptr<prometheus::Registry>& Registry() const { return registry_; }
    // Where it listens, port 0 resolved: http://host:port/metrics.
    const std::string& Url() const { return url_; }

private:
    std::shared_ptr<prometheus::Registry> registry_;
    std::unique_ptr<prometheus::Exposer> exposer_;
    std::string url_;
};

}

#endif
