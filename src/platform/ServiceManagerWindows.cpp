//
// On Windows the service manager is the SCM, when the process runs as a service.
//

#include "ServiceManager.h"

#include "ScmReporter.h"
#include "ServiceSession.h"

Tavix::RunObserverPtr
Tavix::Platform::CreateServiceManager()
{
    std::shared_ptr<ServiceStatus> status = CurrentServiceStatus();
    if (!status)
    {
        return nullptr;
    }
    return std::make_shared<ScmReporter>(std::move(status));
}
