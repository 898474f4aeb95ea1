//
// Tavix.Metrics.AllowFrom: the addresses and networks whose connections the endpoint accepts
// (10.0.0.5, 10.0.0.0/8, fd00::/8, ::1); empty, every one. A client of an endpoint on [::]
// that comes over IPv4 is matched as its IPv4 address.
//

#ifndef TAVIX_ALLOW_LIST_H
#define TAVIX_ALLOW_LIST_H

#include <sys/socket.h>

#include <string>
#include <vector>

namespace Tavix
{

class AllowList
{
public:
    // Raises std::invalid_argument, naming the setting and the entry, for one that is not an
    // address or network.
    explicit AllowList(const std::vector<std::string>& entries);

    bool Empty() const { return networks_.empty(); }
    bool Allows(const sockaddr* address, socklen_t length) const;

private:
    struct Network
    {
        int family;              // AF_INET or AF_INET6
        unsigned char bytes[16]; // the address, 4 or 16 bytes of it
        unsigned prefix;         // bits that must match
    };
    std::vector<Network> networks_;
};

}

#endif
