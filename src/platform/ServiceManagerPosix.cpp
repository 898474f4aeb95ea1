//
// On Linux the service manager is systemd, when it gave the process a notification socket.
//

#include "ServiceManager.h"

#include "../SystemdNotifier.h"
#include "Notify.h"

Tavix::RunObserverPtr
Tavix::Platform::CreateServiceManager()
{
    if (!NotifyWanted())
    {
        return nullptr;
    }
    return std::make_shared<SystemdNotifier>();
}
