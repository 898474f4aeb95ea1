//
// Ice's default logger by its type's name: Ice::LoggerI is not exported, so no dynamic_cast
// reaches it.
//

#include "platform/DefaultLogger.h"

#include <cstring>
#include <typeinfo>

bool
Tavix::Platform::IsIcesDefaultLogger(const Ice::LoggerPtr& logger)
{
    if (!logger)
    {
        return true;
    }
    const Ice::Logger& object = *logger;
    const char* const name = typeid(object).name();
    return std::strcmp(name, "N3Ice7LoggerIE") == 0 || std::strcmp(name, "class Ice::LoggerI") == 0;
}
