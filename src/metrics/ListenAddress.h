//
// Where the metrics endpoint listens: Tavix.Metrics.Endpoint as the settings parsed it, an
// IPv4 address or an IPv6 one ([::1]:9464), and the listening socket made for it. [::] takes
// both families on one socket where the system allows (IPV6_V6ONLY off).
//

#ifndef TAVIX_LISTEN_ADDRESS_H
#define TAVIX_LISTEN_ADDRESS_H

#include "settings/Settings.h"

#include <sys/socket.h>

#include <string>

namespace Tavix
{

class ListenAddress
{
public:
    // Raises std::invalid_argument, naming the setting, for an endpoint that is not an
    // address and port.
    explicit ListenAddress(const MetricsSettings& settings);

    // A listening socket there, with a backlog of backlog, or std::runtime_error (naming the
    // setting) with why not: the port in use, an address not this machine's.
    int Listen(int backlog) const;

    // The socket's port, port 0 resolved; std::runtime_error when it cannot be read.
    int BoundPort(int fd) const;

    // The host as a URL writes it: brackets around an IPv6 address.
    std::string UrlHost() const;
    // Whether only this machine reaches it (127.0.0.0/8, ::1).
    bool Loopback() const;
    const std::string& Value() const { return value_; }

private:
    const std::string value_;
    std::string host_;
    sockaddr_storage address_;
    socklen_t length_ = 0;
};

}

#endif
