//
// The kernel's settings: the one table of their names and kinds, how each is read, the
// warnings for a name the library does not know or a value it cannot use, and the run's
// settings read once from it into the value that every part of the library takes.
//

#ifndef TAVIX_SETTINGS_H
#define TAVIX_SETTINGS_H

#include <Ice/Ice.h>

#include <string>
#include <vector>

namespace Tavix
{

// A run's settings as the library uses them. Read once, when the launch begins; a bad value
// means its default here, everywhere, and is one line of problems.
struct RunSettings
{
    int businessWait = 5;                   // Tavix.BusinessWait, seconds; negative: no limit
    std::string metricsEndpoint;            // Tavix.Metrics.Endpoint; empty: no metrics
    std::vector<std::string> readyAdapters; // Tavix.ReadyAdapters; empty: ready when the business function returns
    int service = -1;                       // Tavix.Service: 1 as a service, 0 as a console program, -1 unset
    int shutdownTimeout = 0;                // Tavix.ShutdownTimeout, seconds; 0: no bound
    bool traceLifecycle = false;            // Tavix.Trace.Lifecycle
    int slowDispatchMs = 0;                 // Tavix.Trace.SlowDispatch; 0: no slow dispatch lines
    bool nohup = false;                     // Ice.Nohup (Ice's runner warns of a bad value itself)
    bool printStackTraces = false;          // Ice.PrintStackTraces (Ice warns of a bad value itself)
    int serverThreads = 1;                  // Ice.ThreadPool.Server.Size, as Ice takes it: 1 or more
    int serverThreadsMax = 1;               // Ice.ThreadPool.Server.SizeMax, as Ice takes it: Size or more
    std::vector<std::string> problems;      // the warnings for the run to log, once
};

namespace Settings
{

// The value a numeric setting has for the kernel: the number it holds, its default when it
// is unset or holds no whole number (as Ice's getPropertyAsIntWithDefault reads it), and 0
// for a negative value where the setting allows none. Silent: Problems says what was wrong.
int Number(const Ice::PropertiesPtr& properties, const std::string& name);

// One line per unknown Tavix.* property, whatever the case of its prefix (unless
// Tavix.Warn.UnknownProperties=0), and per value that Number does not take as it stands, in
// the order of the names.
std::vector<std::string> Problems(const Ice::PropertiesPtr& properties);

// Everything above, once.
RunSettings Read(const Ice::PropertiesPtr& properties);

}
}

#endif
