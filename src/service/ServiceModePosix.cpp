//
// POSIX has no service mode of ours: systemd runs the process as it is (see ServiceManager.h).
//

#include "service/ServiceMode.h"

bool
Tavix::Platform::RunsAsService(int)
{
    return false;
}

int
Tavix::Platform::RunAsServiceOrDirectly(const Configuration&,
                                        const std::function<int(const std::vector<std::string>&)>& launch,
                                        const std::function<void(ShutdownOrigin)>&)
{
    return launch({});
}

bool
Tavix::Platform::InService()
{
    return false;
}

void
Tavix::Platform::ReportShutdownTimedOut()
{
}

void
Tavix::Platform::EndService()
{
}
