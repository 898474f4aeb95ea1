// The endpoint's allow-list on its own: addresses and networks of both families, an IPv4
// client of a dual-stack socket matched as IPv4, and the entries it refuses.

#include "metrics/AllowList.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std;

namespace
{

// A client's address as accept gives it: an IPv4 one, or an IPv6 one (::ffff:a.b.c.d for an
// IPv4 client of a dual-stack socket).
bool
Allows(const Tavix::AllowList& list, const string& client)
{
    sockaddr_storage s;
    memset(&s, 0, sizeof(s));
    if (client.find(':') == string::npos)
    {
        sockaddr_in& a = reinterpret_cast<sockaddr_in&>(s);
        a.sin_family = AF_INET;
        EXPECT_EQ(1, inet_pton(AF_INET, client.c_str(), &a.sin_addr)) << client;
        return list.Allows(reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    }
    sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    EXPECT_EQ(1, inet_pton(AF_INET6, client.c_str(), &a.sin6_addr)) << client;
    return list.Allows(reinterpret_cast<const sockaddr*>(&a), sizeof(a));
}

TEST(AllowList, AllowsTheAddressesAndNetworksListed)
{
    const struct
    {
        vector<string> entries;
        const char* client;
        bool allowed;
    } cases[] = {
        {{}, "192.0.2.7", true}, // empty: everyone
        {{"127.0.0.1"}, "127.0.0.1", true},
        {{"127.0.0.1"}, "127.0.0.2", false},
        {{"10.0.0.0/8"}, "10.255.1.2", true},
        {{"10.0.0.0/8"}, "11.0.0.1", false},
        {{"192.168.4.0/22"}, "192.168.7.255", true},
        {{"192.168.4.0/22"}, "192.168.8.0", false},
        {{"0.0.0.0/0"}, "203.0.113.9", true},
        {{"10.0.0.5/32", "fd00::/8"}, "fd12:3456::1", true},
        {{"fd00::/8"}, "fe80::1", false},
        {{"::1"}, "::1", true},
        {{"::1"}, "::2", false},
        {{"2001:db8::/33"}, "2001:db8:7fff::1", true},
        {{"2001:db8::/33"}, "2001:db8:8000::1", false},
        // An IPv4 client of a socket on [::] comes as ::ffff:a.b.c.d: an IPv4 entry takes it.
        {{"127.0.0.0/8"}, "::ffff:127.0.0.2", true},
        {{"10.0.0.0/8"}, "::ffff:127.0.0.2", false},
        {{"::1"}, "::ffff:127.0.0.1", false},
        // And an IPv4 entry takes no IPv6 client.
        {{"0.0.0.0/0"}, "::1", false},
    };
    for (const auto& c : cases)
    {
        const Tavix::AllowList list(c.entries);
        string entries;
        for (const string& e : c.entries)
        {
            entries += e + " ";
        }
        EXPECT_EQ(c.allowed, Allows(list, c.client)) << "[" << entries << "] " << c.client;
    }
}

TEST(AllowList, RefusesWhatIsNoAddressOrNetworkNamingIt)
{
    for (const char* bad : {"localhost", "10.0.0.0/33", "::1/129", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/8/8", "10.0.0",
                            "[::1]", "10.0.0.0/0x8", ""})
    {
        try
        {
            const Tavix::AllowList list({"127.0.0.1", string(bad)});
            ADD_FAILURE() << bad << " taken";
        }
        catch (const invalid_argument& ex)
        {
            EXPECT_NE(string::npos, string(ex.what()).find(string("Tavix.Metrics.AllowFrom: ") + bad + " is not"))
                << ex.what();
        }
    }
}

}
