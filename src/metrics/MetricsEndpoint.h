//
// The operator's endpoint at Tavix.Metrics.Endpoint: GET /metrics in Prometheus' text format,
// and the health probes /readyz and /livez, served by libmicrohttpd on one thread of its own
// that polls every connection: a scrape never waits for a dispatch thread, nor for another
// client's connection, idle or slow as it may be. With Tavix.Metrics.CertFile and KeyFile it
// is HTTPS only, with Tavix.Metrics.ClientCAFile clients need a certificate, with
// Tavix.Metrics.UsersFile a password; Tavix.Metrics.AllowFrom limits who may connect.
//

#ifndef TAVIX_METRICS_ENDPOINT_H
#define TAVIX_METRICS_ENDPOINT_H

#include "instruments/ServedMetrics.h"
#include "metrics/AllowList.h"
#include "metrics/ListenAddress.h"
#include "metrics/ProcessMetrics.h"
#include "settings/Settings.h"

#include <prometheus/registry.h>

#include <chrono>
#include <memory>
#include <string>

struct MHD_Daemon;
struct MHD_Connection;

namespace Tavix
{

class TlsCredentials;
class Users;

class MetricsEndpoint
{
public:
    // A connection that sends nothing for this long is closed.
    static constexpr unsigned connectionTimeoutSeconds = 5;
    // Connections served at once: at most this many, and never more than an eighth of the
    // process's file descriptors (RLIMIT_NOFILE), which Ice's connections need.
    static constexpr unsigned mostConnections = 128;
    // Connections served at once from one address: another address always finds a slot.
    static constexpr unsigned mostPerAddress = 8;
    // Connections the kernel queues for the endpoint before it accepts them.
    static constexpr int listenBacklog = 64;
    // A scrape asked for while another's text is still being sent, and less than this old,
    // is answered with that same text: concurrent scrapes cost one rendering and one buffer.
    static const std::chrono::milliseconds shareScrapeFor;

    // The limits for a process that may have this many file descriptors.
    struct Limits
    {
        unsigned connections;
        unsigned perAddress;
    };
    static Limits LimitsFor(unsigned long long descriptors);

    // Listens at the settings' address (port 0 picks a free one). Raises
    // std::invalid_argument for a value it cannot use (an address, a file), and
    // std::runtime_error when it cannot listen there (the port in use, an address not this
    // machine's); the texts name the setting. Logs a warning for an address other than
    // loopback with no TLS or no authentication: whoever reaches it reads the metrics.
    explicit MetricsEndpoint(const MetricsLaunch& launch);
    ~MetricsEndpoint();

    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    const std::shared_ptr<prometheus::Registry>& Registry() const { return registry_; }
    // Where it serves the metrics, port 0 resolved: http://host:port/metrics (https with TLS).
    const std::string& Url() const { return url_; }
    // The port it listens on, port 0 resolved.
    int Port() const { return port_; }

    // The scrape's text: what the registry holds and the process figures, in Prometheus' text
    // format.
    std::string Scrape() const;

    // libmicrohttpd's callbacks, on its thread.
    struct Callbacks;

private:
    struct Rendering;
    std::shared_ptr<const Rendering> SharedScrape();
    int Serve(MHD_Connection* connection, const std::string& url, const std::string& method);
    void Report(const std::string& what) const;

    const ListenAddress address_;
    const AllowList allow_;
    void (*const reportFailure_)(const std::string&);
    const std::shared_ptr<const RunHealth> health_;
    std::unique_ptr<TlsCredentials> tls_;
    std::unique_ptr<Users> users_;
    std::shared_ptr<prometheus::Registry> registry_;
    const ProcessMetrics process_;
    std::weak_ptr<const Rendering> latest_; // libmicrohttpd's thread only
    MHD_Daemon* daemon_ = nullptr;
    std::string url_;
    int port_ = 0;
};

}

#endif
