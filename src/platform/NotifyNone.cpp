//
// Without a service manager that listens (Windows, or a build without libsystemd), there is
// nobody to notify.
//

#include "platform/Notify.h"

namespace Tavix
{
namespace Platform
{

bool
NotifyWanted()
{
    return false;
}

int
Notify(const std::string&)
{
    return 0;
}

std::uint64_t
WatchdogInterval()
{
    return 0;
}

}
}
