//
// The kernel's settings: the one table of their names and kinds, how each is read, the
// warnings for a name the library does not know or a value it cannot use, and the run's
// settings read once from it into the value that every part of the library takes.
//

#ifndef TAVIX_SETTINGS_H
#define TAVIX_SETTINGS_H

#include <Ice/Ice.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tavix
{

// The name of every setting the library reads, declared here once: the table reads each by
// this name, and every message that names a setting takes it from here.
namespace SettingName
{
inline constexpr char BusinessWait[] = "Tavix.BusinessWait";
inline constexpr char MetricsEndpoint[] = "Tavix.Metrics.Endpoint";
inline constexpr char ReadyAdapters[] = "Tavix.ReadyAdapters";
inline constexpr char Service[] = "Tavix.Service";
inline constexpr char ServiceDescription[] = "Tavix.Service.Description";
inline constexpr char ServiceDisplayName[] = "Tavix.Service.DisplayName";
inline constexpr char ServiceInstall[] = "Tavix.Service.Install";
inline constexpr char ServiceStartType[] = "Tavix.Service.StartType";
inline constexpr char ServiceUninstall[] = "Tavix.Service.Uninstall";
inline constexpr char ServiceUnitDir[] = "Tavix.Service.UnitDir";
inline constexpr char ServiceWatchdogSec[] = "Tavix.Service.WatchdogSec";
inline constexpr char ShutdownTimeout[] = "Tavix.ShutdownTimeout";
inline constexpr char StartTimeout[] = "Tavix.StartTimeout";
inline constexpr char TraceLifecycle[] = "Tavix.Trace.Lifecycle";
inline constexpr char TraceSlowDispatch[] = "Tavix.Trace.SlowDispatch";
inline constexpr char WarnUnknownProperties[] = "Tavix.Warn.UnknownProperties";
// Ice's own, read as Ice reads them.
inline constexpr char IceConfig[] = "Ice.Config";
inline constexpr char IceLogFile[] = "Ice.LogFile";
inline constexpr char IceNohup[] = "Ice.Nohup";
inline constexpr char IcePrintStackTraces[] = "Ice.PrintStackTraces";
inline constexpr char IceServerThreads[] = "Ice.ThreadPool.Server.Size";
inline constexpr char IceServerThreadsMax[] = "Ice.ThreadPool.Server.SizeMax";
}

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

// Tavix.Metrics.Endpoint as the metrics endpoint takes it, parsed once here: an IPv4 address
// and a port. A value that is not one fails the start, with problem as its error.
struct MetricsSettings
{
    std::string endpoint;      // as written; empty: no metrics
    bool valid = false;        // endpoint is an IPv4 address and a port
    std::string problem;       // why it is not, naming the setting; empty when valid or unset
    std::string host;          // the address as written
    std::uint32_t address = 0; // the address, in host byte order
    int port = 0;              // 0 to 65535; 0: one the system picks
};

// A run's settings as the library uses them. Read once, when the launch begins; a bad value
// means its default here, everywhere, and is one line of problems.
struct RunSettings
{
    int businessWait = 5;                   // Tavix.BusinessWait, seconds; negative: no limit
    MetricsSettings metrics;                // Tavix.Metrics.*
    std::vector<std::string> readyAdapters; // Tavix.ReadyAdapters; empty: ready when the business function returns
    int service = -1;                       // Tavix.Service: 1 as a service, 0 as a console program, -1 unset
    int shutdownTimeout = 0;                // Tavix.ShutdownTimeout, seconds; 0: no bound (a service's: see below)
    int startTimeout = 0;                   // Tavix.StartTimeout, seconds; 0: no bound (a service's: see below)
    bool traceLifecycle = false;            // Tavix.Trace.Lifecycle
    int slowDispatchMs = 0;                 // Tavix.Trace.SlowDispatch; 0: no slow dispatch lines
    bool nohup = false;                     // Ice.Nohup (Ice's runner warns of a bad value itself)
    bool printStackTraces = false;          // Ice.PrintStackTraces (Ice warns of a bad value itself)
    std::string logFile;                    // Ice.LogFile; empty: Ice logs where its process logger does
    // Ice.Config: the files Ice loaded for --Ice.Config or ICE_CONFIG, in its order, after the
    // runner's own file.
    std::vector<std::string> configFiles;
    ServiceInstallSettings serviceInstall; // Tavix.Service.*
    int serverThreads = 1;                 // Ice.ThreadPool.Server.Size, as Ice takes it: 1 or more
    int serverThreadsMax = 1;              // Ice.ThreadPool.Server.SizeMax, as Ice takes it: Size or more
    std::vector<std::string> problems;     // the warnings for the run to log, once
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

// Each of the settings' problems as one warning on logger, in order.
void WarnOfProblems(const RunSettings& settings, const Ice::LoggerPtr& logger);

// One setting of the table, as the documentation's tables give it.
struct Known
{
    std::string name;
    bool ice;             // Ice's own, which Ice documents
    std::string fallback; // a number's value when unset; empty for a text or a switch, unset then
};
// The whole table, in its order.
std::vector<Known> Table();

// The bounds of a Windows service, which are never unbounded: 0 (unset) means these there
// (ReadConfiguration applies them).
const int serviceStartTimeout = 30;
const int serviceShutdownTimeout = 30;

}
}

#endif
