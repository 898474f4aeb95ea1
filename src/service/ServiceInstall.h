//
// Installing the host as a service, and removing it: --Tavix.Service.Install=<name> and
// --Tavix.Service.Uninstall=<name> on the host's command line make Start do that instead of
// serving. On Windows a service of the Service Control Manager with its Event Log source; on
// Linux a systemd unit.
//

#ifndef TAVIX_SERVICE_SERVICE_INSTALL_H
#define TAVIX_SERVICE_SERVICE_INSTALL_H

#include "settings/Settings.h"

#include <string>
#include <vector>

namespace Tavix
{
namespace Platform
{

// What an install or an uninstall is given.
struct ServiceRequest
{
    std::string name;
    std::vector<std::string> arguments; // the command line after argv[0], less --Tavix.Service.*
    ServiceInstallSettings service;
    int stopSeconds = 0; // StopSeconds of the run's settings
};

// -1 when argv asks for neither command. Else carries it out, writes one line saying what was
// done (stdout) or why not (the process logger), and returns 1 on success, 0 on failure.
int RunServiceCommand(int argc, char* argv[], const std::string& configFile);

// The stop bound a service manager is given: Tavix.ShutdownTimeout (or defaultStopBound when
// unset), the business function's wait after the run (Tavix.BusinessWait, when bounded), and
// a margin for the end of the process.
const int defaultStopBound = 30;
int StopSeconds(const RunSettings& settings);

// Empty when name can name a service on both platforms: 1 to 200 of letters, digits, '-', '_'
// and '.', not starting with '-' or '.'. Else why not.
std::string CheckServiceName(const std::string& name);

// The arguments after argv[0] that the service runs with: all but the --Tavix.Service.* ones,
// which are the install's own.
std::vector<std::string> ServiceArguments(int argc, const char* const argv[]);

// The platform's part, with the request checked. Each returns the line to print, or throws
// std::runtime_error with why it could not.
std::string InstallService(const ServiceRequest& request);
std::string UninstallService(const ServiceRequest& request);

}
}

#endif
