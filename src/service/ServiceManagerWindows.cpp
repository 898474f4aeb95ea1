//
// On Windows the service manager is the SCM, when the process runs as a service.
//

#include "service/ServiceManager.h"

#include "service/ScmReporter.h"
#include "service/ServiceSession.h"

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
