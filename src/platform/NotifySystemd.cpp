//
// Notifications through libsystemd's sd_notify, which speaks the socket protocol itself
// (abstract sockets included).
//

#include "platform/Notify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace Tavix
{
namespace Platform
{

bool
NotifyWanted()
{
    const char* const socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

int
Notify(const std::string& message)
{
    // The environment stays as it is: later notifications of this run need it too.
    return sd_notify(0, message.c_str());
}

std::uint64_t
WatchdogInterval()
{
    uint64_t usec = 0;
    return sd_watchdog_enabled(0, &usec) > 0 ? usec : 0;
}

}
}
