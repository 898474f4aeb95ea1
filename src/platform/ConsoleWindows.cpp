//
// On Windows the console's encoding is its output code page.
//

#include "platform/Console.h"

#include <windows.h>

IceUtil::StringConverterPtr
Tavix::Platform::CreateConsoleConverter()
{
    // Used as the console reports it: Ice raises for a code page it cannot use.
    return IceUtil::createWindowsStringConverter(GetConsoleOutputCP());
}
