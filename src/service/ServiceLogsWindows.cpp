//
// The service's loggers.
//

#include "service/ServiceLogs.h"

#include "platform/EventLogLogger.h"

#include <atomic>
#include <cstring>
#include <typeinfo>

namespace
{

// Ice's own process logger, the one it makes when nobody has set one (Ice::LoggerI, which Ice
// does not export): a logger the host installed before Start is the host's choice, and stays.
bool
IsIcesDefault(const Ice::LoggerPtr& logger)
{
    if (!logger)
    {
        return true;
    }
    const Ice::Logger& object = *logger;
    const char* const name = typeid(object).name();
    return std::strcmp(name, "N3Ice7LoggerIE") == 0 || std::strcmp(name, "class Ice::LoggerI") == 0;
}

// The host's logger, when it installed one before the launch: the service leaves it alone.
std::atomic<bool> hostLogger{false};

}

void
Tavix::Platform::UseEventLog(const std::wstring& serviceName)
{
    hostLogger = !IsIcesDefault(Ice::getProcessLogger());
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
