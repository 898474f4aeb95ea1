//
// Where a service logs: it has no console, so its stderr goes nowhere. The process logger and
// the communicator's logger are the file of Ice.LogFile when it is set, else the Event Log.
//

#ifndef TAVIX_SERVICE_SERVICE_LOGS_H
#define TAVIX_SERVICE_SERVICE_LOGS_H

#include "run/RunEvents.h"

#include <string>

namespace Tavix
{
namespace Platform
{

// Before the runner: the Event Log under the service's name, as the process logger, which Ice
// then gives the communicator too unless Ice.LogFile names a file. Only in place of Ice's own
// default logger: one the host installed before Start stays, for the whole launch.
void UseEventLog(const std::wstring& serviceName);

// Once the run has its communicator: with Ice.LogFile, its file logger becomes the process
// logger as well, so that the milestones go to the file.
void UseRunLogs(const RunBegin& run);

}
}

#endif
