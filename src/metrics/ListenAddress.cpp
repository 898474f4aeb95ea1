//
// The endpoint's address read, and its socket bound.
//

#include "metrics/ListenAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

// Turns the parsed metrics settings into a socket address once, in the constructor, and answers
// all else from that copy. The family stored there picks the branch in each later method: Listen
// opens a socket of that family, UrlHost and Loopback read the host in its form. Listen changes
// nothing in the object and hands the descriptor to its caller, who may then pass it to BoundPort
// to learn the port the kernel gave.
const char* const listenSetting = SettingName::MetricsEndpoint;

// What the socket's bind said, as an operator reads it.
string
BindError(int error)
{
    switch (error)
    {
    case EADDRINUSE:
        return "the port is in use";
    case EADDRNOTAVAIL:
        return "the address is not one of this machine's";
    case EACCES:
        return "no permission to listen on that port";
    default:
        return strerror(error);
    }
}

}

ListenAddress::ListenAddress(const MetricsSettings& settings) : value_(settings.endpoint), host_(settings.host)
{
    if (!settings.valid)
    {
        throw invalid_argument(settings.problem);
    }
    // Zeroed first, so the fields not set below, such as the IPv6 scope and flow label, are 0.
    memset(&address_, 0, sizeof(address_));
    if (settings.ipv6)
    {
        sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(address_);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(settings.port));
        // These 16 bytes are already in network order and are copied as they are; the IPv4 address
        // below is a host-order number and needs htonl.
        memcpy(a.sin6_addr.s6_addr, settings.address6.data(), 16);
        length_ = sizeof(sockaddr_in6);
    }
    else
    {
        sockaddr_in& a = reinterpret_cast<sockaddr_in&>(address_);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(settings.port));
        a.sin_addr.s_addr = htonl(settings.address);
        length_ = sizeof(sockaddr_in);
    }
}

int
ListenAddress::Listen(int backlog) const
{
    const int family = address_.ss_family;
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        throw runtime_error(string(listenSetting) + "=" + value_ + ": cannot make a socket (" + strerror(errno) + ")");
    }
    // As Ice's own listeners: a restart binds while the last run's connections are in TIME_WAIT.
    const int on = 1;
    int failed = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (!failed && family == AF_INET6)
    {
        // [::] serves IPv4 too, whatever the system's default (net.ipv6.bindv6only); a system
        // without IPv4 refuses, and the socket serves IPv6 alone.
        const int v6only = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only));
    }
    // Stops at the first step that fails, so errno below belongs to that step.
    failed = failed || bind(fd, reinterpret_cast<const sockaddr*>(&address_), length_) != 0 || listen(fd, backlog) != 0;
    if (failed)
    {
        // Kept before close, which may set errno itself.
        const int error = errno;
        close(fd);
        throw runtime_error(string(listenSetting) + "=" + value_ + ": cannot listen there: " + BindError(error));
    }
    return fd;
}

int
ListenAddress::BoundPort(int fd) const
{
    // Large enough for either family; the family the kernel fills in says which one to read. On
    // failure fd stays open and is still the caller's.
    sockaddr_storage bound;
    socklen_t length = sizeof(bound);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    {
        throw runtime_error(string(listenSetting) + "=" + value_ + ": cannot read the port it listens on (" +
                            strerror(errno) + ")");
    }
    return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                             : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

string
ListenAddress::UrlHost() const
{
    // The brackets keep the address's colons apart from the one before the port: ::1 becomes
    // [::1].
    return address_.ss_family == AF_INET6 ? "[" + host_ + "]" : host_;
}

bool
ListenAddress::Loopback() const
{
    if (address_.ss_family == AF_INET6)
    {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address_).sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    return (ntohl(reinterpret_cast<const sockaddr_in&>(address_).sin_addr.s_addr) >> 24) == 127;
}
