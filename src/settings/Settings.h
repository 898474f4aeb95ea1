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

// What --Tavix.Service.Install or --Tavix.Service.Uninstall is given to install or remove the
// host as a service (src/service/ServiceInstall.h); read only for those commands.
struct ServiceInstallSettings
{
    std::string install;     // Tavix.Service.Install: the service's name
    std::string uninstall;   // Tavix.Service.Uninstall: the service's name
    std::string displayName; // Tavix.Service.DisplayName; empty: the name
    std::string description; // Tavix.Service.Description; empty: one naming the executable
    std::string startType;   // Tavix.Service.StartType: auto, delayed or manual; empty: auto
    std::string unitDir;     // Tavix.Service.UnitDir (systemd); empty: /etc/systemd/system
    int watchdogSec = 0;     // Tavix.Service.WatchdogSec (systemd); 0: no WatchdogSec
};

// The metrics endpoint's settings (src/metrics/), all of them read as they stand: the module
// checks each when the endpoint starts and refuses the start for a value it cannot use.
struct MetricsSettings
{
    std::string endpoint;               // Tavix.Metrics.Endpoint: host:port or [v6 host]:port; empty: no metrics
    std::vector<std::string> allowFrom; // Tavix.Metrics.AllowFrom: addresses and networks; empty: any
    std::string certFile;               // Tavix.Metrics.CertFile: PEM; with KeyFile, HTTPS only
    std::string keyFile;                // Tavix.Metrics.KeyFile: PEM
    std::string clientCAFile;           // Tavix.Metrics.ClientCAFile: PEM; client certificates required
    std::string usersFile;              // Tavix.Metrics.UsersFile: user:bcrypt-hash lines; Basic auth required
};

// A run's settings as the library uses them. Read once, when the launch begins; a bad value
// means its default here, everywhere, and is one line of problems.
struct RunSettings
{
    int businessWait = 5;                   // Tavix.BusinessWait, seconds; negative: no limit
    MetricsSettings metrics;                // Tavix.Metrics.*; an empty endpoint: no metrics
    std::vector<std::string> readyAdapters; // Tavix.ReadyAdapters; empty: ready when the business function returns
    int service = -1;                       // Tavix.Service: 1 as a service, 0 as a console program, -1 unset
    int shutdownTimeout = 0;                // Tavix.ShutdownTimeout, seconds; 0: no bound (see ForService)
    int startTimeout = 0;                   // Tavix.StartTimeout, seconds; 0: no bound (see ForService)
    bool traceLifecycle = false;            // Tavix.Trace.Lifecycle
    int slowDispatchMs = 0;                 // Tavix.Trace.SlowDispatch; 0: no slow dispatch lines
    bool nohup = false;                     // Ice.Nohup (Ice's runner warns of a bad value itself)
    bool printStackTraces = false;          // Ice.PrintStackTraces (Ice warns of a bad value itself)
    ServiceInstallSettings serviceInstall;  // Tavix.Service.*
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

// The bounds of a Windows service, which are never unbounded: the SCM and the services that
// wait for this one would wait for ever. 0 (unset) means these there.
const int serviceStartTimeout = 30;
const int serviceShutdownTimeout = 30;
// The settings as a service runs with them: the bounds of 0 become the service's defaults.
RunSettings ForService(RunSettings settings);

}
}

#endif
