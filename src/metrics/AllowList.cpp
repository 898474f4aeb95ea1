//
// The networks of the allow-list, and a client's address matched against them.
//

#include "metrics/AllowList.h"

#include "settings/Settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

// Turns each entry of the setting, once, into an address family, raw address bytes and a prefix
// length, so that deciding on a client is a comparison of bits with no text to parse. The
// constructor takes the whole list or throws at the first bad entry; Allows then reads the list
// without changing it. Whole bytes are compared first, then the leading bits of the next byte
// under a mask.
bool
PrefixMatches(const unsigned char* a, const unsigned char* b, unsigned bits)
{
    const unsigned whole = bits / 8;
    if (memcmp(a, b, whole) != 0)
    {
        return false;
    }
    const unsigned rest = bits % 8;
    // With /32 or /128 the whole bytes are the entire address, so a[whole] would lie past its end.
    if (rest == 0)
    {
        return true;
    }
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}

AllowList::AllowList(const vector<string>& entries)
{
    for (const string& entry : entries)
    {
        const size_t slash = entry.find('/');
        // Without a slash, find gives npos and substr returns the entire entry.
        const string address = entry.substr(0, slash);
        Network n;
        memset(&n, 0, sizeof(n));
        bool parsed = false;
        unsigned most = 0;
        if (inet_pton(AF_INET, address.c_str(), n.bytes) == 1)
        {
            n.family = AF_INET;
            most = 32;
            parsed = true;
        }
        else if (inet_pton(AF_INET6, address.c_str(), n.bytes) == 1)
        {
            n.family = AF_INET6;
            most = 128;
            parsed = true;
        }
        n.prefix = most;
        if (parsed && slash != string::npos)
        {
            const string bits = entry.substr(slash + 1);
            parsed = !bits.empty() && bits.size() <= 3 && bits.find_first_not_of("0123456789") == string::npos &&
                     static_cast<unsigned>(stoi(bits)) <= most;
            n.prefix = parsed ? static_cast<unsigned>(stoi(bits)) : 0;
        }
        if (!parsed)
        {
            throw invalid_argument(string(SettingName::MetricsAllowFrom) + ": " + entry +
                                   " is not an address or a network (such as 10.0.0.5, 10.0.0.0/8 or fd00::/8)");
        }
        networks_.push_back(n);
    }
}

bool
AllowList::Allows(const sockaddr* address, socklen_t length) const
{
    if (networks_.empty())
    {
        return true;
    }
    int family = address->sa_family;
    const unsigned char* bytes = nullptr;
    if (family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
    {
        bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    }
    else if (family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
    {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        bytes = a.s6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
        {
            family = AF_INET;
            bytes += 12;
        }
    }
    // Another family, or a length too short for its structure, leaves no bytes to compare: refused
    // once the list has entries.
    if (!bytes)
    {
        return false;
    }
    for (const Network& n : networks_)
    {
        if (n.family == family && PrefixMatches(bytes, n.bytes, n.prefix))
        {
            return true;
        }
    }
    return false;
}
