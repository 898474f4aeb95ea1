//
// On Windows the console's encoding is its output code page.
//

#include "platform/Console.h"

#include <windows.h>

Tavix::Platform::ConsoleEncoding
Tavix::Platform::CurrentConsoleEncoding()
{
    // Used as the console reports it: Ice raises for a code page it cannot use.
    const UINT cp = GetConsoleOutputCP();
    return ConsoleEncoding{IceUtil::createWindowsStringConverter(cp), cp == CP_UTF8};
}
