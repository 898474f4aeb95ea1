//
// Ice's own process logger, told apart from one the host installed: the library puts a logger
// of the system's in place of Ice's default only, never of the host's.
//

#ifndef TAVIX_PLATFORM_DEFAULT_LOGGER_H
#define TAVIX_PLATFORM_DEFAULT_LOGGER_H

#include <Ice/Ice.h>

namespace Tavix
{
namespace Platform
{

// True for the logger Ice makes when nobody has set one (Ice::LoggerI, which Ice does not
// export), and for none at all.
bool IsIcesDefaultLogger(const Ice::LoggerPtr& logger);

}
}

#endif
