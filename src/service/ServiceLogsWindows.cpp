//
// The service's loggers.
//

#include "service/ServiceLogs.h"

#include "platform/DefaultLogger.h"
#include "platform/EventLogLogger.h"

#include <atomic>

namespace
{

// The host's logger, when it installed one before the launch: the service leaves it alone.
std::atomic<bool> hostLogger{false};

}

void
Tavix::Platform::UseEventLog(const std::wstring& serviceName)
{
    hostLogger = !IsIcesDefaultLogger(Ice::getProcessLogger());
    if (!hostLogger)
    {
        Ice::setProcessLogger(new EventLogLogger(serviceName, ""));
    }
}

void
Tavix::Platform::UseRunLogs(const RunBegin& run)
{
    if (!hostLogger && !run.settings.logFile.empty())
    {
        // Ice's file logger keeps its file open until it is destroyed, after the communicator.
        Ice::setProcessLogger(run.communicator->getLogger());
    }
}
