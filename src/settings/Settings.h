//
// The kernel's own settings (Tavix.*): the one table of their names and kinds, how a number
// among them is read, and the warnings for a name the library does not know or a value it
// cannot use.
//

#ifndef TAVIX_SETTINGS_H
#define TAVIX_SETTINGS_H

#include "run/RunEvents.h"

#include <Ice/Ice.h>

#include <string>
#include <vector>

namespace Tavix
{
namespace Settings
{

// The value a numeric setting has for the kernel: the number it holds, its default when it
// is unset or holds no whole number (as Ice's getPropertyAsIntWithDefault reads it), and 0
// for a negative value where the setting allows none. Silent: Problems says what was wrong.
int Number(const Ice::PropertiesPtr& properties, const std::string& name);

// One line per unknown Tavix.* property (unless Tavix.Warn.UnknownProperties=0) and per
// value that Number does not take as it stands, in the order of the names.
std::vector<std::string> Problems(const Ice::PropertiesPtr& properties);

// Logs each of Problems as a warning on the run's logger when the run begins; observes
// nothing after that (returns null).
RunObserverPtr CheckRun(const RunBegin& run);

}
}

#endif
