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

// Sends one message of newline-separated assignments ("READY=1\nSTATUS=..."); nothing
// without a notification socket. Failures to send are not reported: the service manager
// is the only reader and would not hear of them either.
void Notify(const std::string& message);

// The watchdog interval the service manager asked this process for (WATCHDOG_USEC, for
// this very process), in microseconds; 0 when there is none.
std::uint64_t WatchdogInterval();

}
}

#endif
