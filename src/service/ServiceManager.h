//
// The service manager that started the process, told how the run goes: systemd's
// notifications on Linux; on Windows, the Service Control Manager.
//

#ifndef TAVIX_SERVICE_SERVICE_MANAGER_H
#define TAVIX_SERVICE_SERVICE_MANAGER_H

#include "run/RunEvents.h"

namespace Tavix
{
namespace Platform
{

// The observer that reports one launch to the service manager, or null when none listens.
RunObserverPtr CreateServiceManager();

}
}

#endif
