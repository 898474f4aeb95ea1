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

// The console's current narrow encoding, looked up at every call, so that a change applies to
// the next conversion.
struct ConsoleEncoding
{
    IceUtil::StringConverterPtr converter; // between it and UTF-8, never null
    bool utf8;                             // it is UTF-8 itself
};
ConsoleEncoding CurrentConsoleEncoding();

}
}

#endif
