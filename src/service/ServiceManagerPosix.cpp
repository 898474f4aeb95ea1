//
// On Linux the service manager is systemd, when it gave the process a notification socket.
//

#include "service/ServiceManager.h"

#include "service/SystemdNotifier.h"
#include "platform/Notify.h"

Tavix::RunObserverPtr
Tavix::Platform::CreateServiceManager()
{
    if (!NotifyWanted())
    {
        return nullptr;
    }
    return std::make_shared<SystemdNotifier>();
}
