//
// The metrics endpoint: its address checked, the exposer started there.
//

#include "metrics/MetricsEndpoint.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

const char* const setting = "Tavix.Metrics.Endpoint";

// An IPv4 address: Debian's civetweb listens on IPv4 only.
bool
IsAddress(const string& host)
{
    unsigned char buffer[4];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1;
}

bool
IsPort(const string& port)
{
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != string::npos)
    {
        return false;
    }
    return atoi(port.c_str()) <= 65535;
}

}

MetricsEndpoint::MetricsEndpoint(const string& value) : registry_(make_shared<prometheus::Registry>())
{
    const size_t colon = value.rfind(':');
    const string host = colon == string::npos ? value : value.substr(0, colon);
    const string port = colon == string::npos ? string() : value.substr(colon + 1);
    if (!IsAddress(host) || !IsPort(port))
    {
        throw invalid_argument(string(setting) + "=" + value +
                               " is not an IPv4 address and port (such as 127.0.0.1:9464)");
    }
    try
    {
        // Two threads: a scrape is answered while another client (a curl, a second Prometheus) is served.
        exposer_.reset(new prometheus::Exposer(value, 2));
    }
    catch (const exception& ex)
    {
        throw runtime_error(string(setting) + "=" + value + ": cannot listen there (" + ex.what() + ")");
    }
    exposer_->RegisterCollectable(registry_);
    const vector<int> ports = exposer_->GetListeningPorts();
    url_ = "http://" + host + ":" + (ports.empty() ? port : to_string(ports.front())) + "/metrics";
}

MetricsEndpoint::~MetricsEndpoint()
{
    // The exposer's threads stop before the registry it reads goes.
    exposer_.reset();
}
