//
// The service's loggers.
//

#include "platform/ServiceLogs.h"

#include "platform/EventLogLogger.h"

void
Tavix::Platform::UseEventLog(const std::wstring& serviceName)
{
    Ice::setProcessLogger(new EventLogLogger(serviceName, ""));
}

void
Tavix::Platform::UseRunLogs(const RunBegin& run)
{
    if (!run.properties->getProperty("Ice.LogFile").empty())
    {
        // Ice's file logger keeps its file open until it is destroyed, after the communicator.
        Ice::setProcessLogger(run.communicator->getLogger());
    }
}
