// A socket of the test's own where a server sends what it would send to systemd.

#ifndef TAVIX_TEST_NOTIFY_SOCKET_H
#define TAVIX_TEST_NOTIFY_SOCKET_H

#include "Child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TavixTest
{

// An AF_UNIX datagram socket in a directory of the test's, where the server sends what it
// would send to systemd.
class NotifySocket
{
public:
    NotifySocket() : path_(dir_.Path() + "/notify")
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            ADD_FAILURE() << "cannot bind " << path_;
        }
    }
    ~NotifySocket() { close(fd_); }

    const std::string& Path() const { return path_; }
    std::string Environment() const { return "NOTIFY_SOCKET=" + path_; }

    // The next message, or an empty string when none comes within the timeout.
    std::string Next(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        {
            return std::string();
        }
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // The next message that is not a WATCHDOG=1, or an empty string when none comes within the
    // timeout (a watchdog that never stops feeding does not hold the test).
    std::string NextState(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now())
        {
            const std::string m = Next(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
            if (m != "WATCHDOG=1")
            {
                return m;
            }
        }
        return std::string();
    }

    // Every message that arrives within the window.
    std::vector<std::string> During(std::chrono::milliseconds window)
    {
        std::vector<std::string> messages;
        for (const Arrival& a : Arrivals(window))
        {
            messages.push_back(a.text);
        }
        return messages;
    }

    struct Arrival
    {
        std::chrono::steady_clock::time_point at; // when the test read it, just after it came
        std::string text;
    };

    // Every message that arrives within the window, with the time it came.
    std::vector<Arrival> Arrivals(std::chrono::milliseconds window)
    {
        std::vector<Arrival> arrivals;
        const auto end = std::chrono::steady_clock::now() + window;
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now())
        {
            const std::string m = Next(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
            if (!m.empty())
            {
                arrivals.push_back(Arrival{std::chrono::steady_clock::now(), m});
            }
        }
        return arrivals;
    }

    // What is in the socket already.
    std::vector<std::string> Queued()
    {
        std::vector<std::string> messages;
        for (std::string m = Next(std::chrono::milliseconds(0)); !m.empty(); m = Next(std::chrono::milliseconds(0)))
        {
            messages.push_back(m);
        }
        return messages;
    }

private:
    TempDir dir_;
    std::string path_;
    int fd_ = -1;
};

}

#endif
