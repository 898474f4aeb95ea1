//
// The systemd unit that --Tavix.Service.Install writes, as text: its own header so that the
// tests can check it as systemd reads it.
//

#ifndef TAVIX_SERVICE_SERVICE_INSTALL_POSIX_H
#define TAVIX_SERVICE_SERVICE_INSTALL_POSIX_H

#include "service/ServiceInstall.h"

#include <string>
#include <vector>

namespace Tavix
{
namespace Platform
{

// The first line of every unit the library writes: an uninstall removes, and an install
// rewrites, only a unit that starts with it and runs this executable.
extern const char* const unitMarker;

// The longest line systemd reads from a unit file (LONG_LINE_MAX less one: it fails a line
// that reaches its limit).
const std::size_t unitLineLimit = 1024 * 1024 - 1;

// One argument of ExecStart as systemd splits and unescapes it: in double quotes, '\' and '"'
// escaped, '%' doubled so that systemd expands no specifier, and a control character or a
// byte that is not part of UTF-8 as \xNN, so that the line is UTF-8 and the argument comes
// back byte for byte. The command line carries the ':' prefix: systemd substitutes no
// variable in it, so '$' stands as it is.
std::string SystemdWord(const std::string& text);

// The unit's file name for a service name given with or without its ".service".
std::string UnitFileName(const std::string& name);

// The unit for executable, run in directory, with the arguments of request. Throws
// std::runtime_error naming the value when systemd would not run it as written: an executable
// path with a quote, a backslash, a control character or bytes that are not UTF-8 (systemd
// refuses those in a program's path); an argument that is not UTF-8 (systemd runs it, but
// systemctl cannot show the unit); a working directory, description or display name that
// is not UTF-8, holds a control character, begins or ends with white space (which systemd
// strips) or ends in '\' (which joins the line with the next); a line longer than
// unitLineLimit.
std::string SystemdUnit(const ServiceRequest& request, const std::string& executable, const std::string& directory);

// The program that a unit's ExecStart runs, read back from a unit this library wrote (with or
// without the ':' prefix); empty when there is no such line.
std::string UnitProgram(const std::string& unit);

// The directories systemd 252 loads system units from, in its order: a name that one of them
// has already is not ours to take.
std::vector<std::string> SystemUnitDirectories();

}
}

#endif
