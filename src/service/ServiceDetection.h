//
// Whether the Service Control Manager started this process: what service mode is chosen by
// when Tavix.Service is unset.
//

#ifndef TAVIX_SERVICE_SERVICE_DETECTION_H
#define TAVIX_SERVICE_SERVICE_DETECTION_H

#include <windows.h>

#include <string>

namespace Tavix
{
namespace Platform
{

// The rule on its own: the parent is services.exe (any case) and the process runs in session
// 0, where Windows runs every service and no user's program. Wine has no session 0 (its
// services run in the user's session, 1): under Wine the parent alone decides.
bool StartedBySCM(const std::wstring& parentExe, DWORD session, bool wine);

// The rule, for this process.
bool StartedBySCM();

}
}

#endif
