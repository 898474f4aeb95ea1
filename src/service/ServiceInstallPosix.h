//
// The systemd unit that --Tavix.Service.Install writes, as text: its own header so that the
// tests can check it as systemd reads it.
//

#ifndef TAVIX_SERVICE_SERVICE_INSTALL_POSIX_H
#define TAVIX_SERVICE_SERVICE_INSTALL_POSIX_H

#include "service/ServiceInstall.h"

#include <string>

namespace Tavix
{
namespace Platform
{

// The first line of every unit the library writes: an uninstall removes, and an install
// rewrites, only a unit that starts with it.
extern const char* const unitMarker;

// One word of ExecStart as systemd splits it: in double quotes, with '\' and '"' escaped, and
// '%' and '$' doubled so that systemd expands no specifier and no variable. Throws
// std::runtime_error for a control character, which a unit's line cannot carry.
std::string SystemdWord(const std::string& text);

// The unit for executable, run in directory.
std::string SystemdUnit(const ServiceRequest& request, const std::string& executable, const std::string& directory);

}
}

#endif
