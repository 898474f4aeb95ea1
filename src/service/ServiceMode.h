//
// A launch run as the Windows service that the Service Control Manager started, with no code
// of the host's: the SCM's dispatcher, its controls, the working directory and the logs. A
// console run, and every run on POSIX, calls the launch directly.
//

#ifndef TAVIX_SERVICE_SERVICE_MODE_H
#define TAVIX_SERVICE_SERVICE_MODE_H

#include "run/RunEvents.h"
#include "settings/Configuration.h"

#include <functional>
#include <string>
#include <vector>

namespace Tavix
{
namespace Platform
{

// True when a launch with this Tavix.Service runs as the service: 1, or unset (-1) when the SCM
// started the process; 0 forces a console run. Never on POSIX.
bool RunsAsService(int service);

// Runs launch on the calling thread and returns its status: as the service when the
// configuration is a service's (RunsAsService), connected to the SCM first; else directly.
// launch is given the service's start parameters (`sc start name a b`), which go after the
// command line's own arguments; none outside a service. requestShutdown is how the SCM's
// controls reach the run: never on the SCM's own thread.
int RunAsServiceOrDirectly(const Configuration& configuration,
                           const std::function<int(const std::vector<std::string>&)>& launch,
                           const std::function<void(ShutdownOrigin)>& requestShutdown);

// True while the process runs a launch as a service.
bool InService();

// Start is about to return: a service reports SERVICE_STOPPED now, with the codes of its
// launch's end, and lets the dispatcher return. The last thing the library does in a Start
// that ran a launch; nothing outside a service.
void EndService();

// The shutdown outlived Tavix.ShutdownTimeout and the process is about to end at once, before
// its run has: a service reports SERVICE_STOPPED first, with the service-specific code for a
// shutdown that ran out of time. Nothing outside a service.
void ReportShutdownTimedOut();

}
}

#endif
