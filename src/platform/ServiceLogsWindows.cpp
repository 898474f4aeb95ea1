//
// The service's loggers.
//

#include "ServiceLogs.h"

#include "EventLogLogger.h"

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
