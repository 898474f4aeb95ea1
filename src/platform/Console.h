//
// The console's narrow encoding, the one platform-dependent piece of the conversions.
//

#ifndef TAVIX_PLATFORM_CONSOLE_H
#define TAVIX_PLATFORM_CONSOLE_H

#include <Ice/StringConverter.h>

namespace Tavix
{
namespace Platform
{

// A new converter between the console's current narrow encoding and UTF-8, never null.
// The encoding is looked up at every call, so a change applies to the next conversion.
IceUtil::StringConverterPtr CreateConsoleConverter();

}
}

#endif
