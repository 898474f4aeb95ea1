//
// Notifications to the service manager that started the process (systemd's Type=notify).
//

#ifndef TAVIX_PLATFORM_NOTIFY_H
#define TAVIX_PLATFORM_NOTIFY_H

#include <cstdint>
#include <string>

namespace Tavix
{
namespace Platform
{

// True when the process was started with a notification socket (NOTIFY_SOCKET).
bool NotifyWanted();

// Sends one message of newline-separated assignments ("READY=1\nSTATUS=..."), as sd_notify
// does: >0 sent, 0 not for this process (no notification socket), <0 a negative errno.
int Notify(const std::string& message);

// The watchdog interval the service manager asked this process for (WATCHDOG_USEC, for
// this very process), in microseconds; 0 when there is none.
std::uint64_t WatchdogInterval();

}
}

#endif
