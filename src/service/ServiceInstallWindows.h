//
// What --Tavix.Service.Install gives the Service Control Manager, as values: their own header
// so that the tests can check what Windows' SCM is given where Wine's keeps less.
//

#ifndef TAVIX_SERVICE_SERVICE_INSTALL_WINDOWS_H
#define TAVIX_SERVICE_SERVICE_INSTALL_WINDOWS_H

#include "service/ServiceInstall.h"

#include <windows.h>

#include <string>
#include <vector>

namespace Tavix
{
namespace Platform
{

struct ServiceDefinition
{
    std::wstring name;
    std::wstring displayName;
    std::wstring description;
    std::wstring commandLine; // the image path, quoted, and the arguments
    DWORD startType = SERVICE_AUTO_START;
    bool delayed = false; // SERVICE_CONFIG_DELAYED_AUTO_START_INFO
    // SERVICE_CONFIG_FAILURE_ACTIONS: restarts, the count of failures reset after resetSeconds.
    std::vector<SC_ACTION> actions;
    DWORD resetSeconds = 0;
    // SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: a stop with a non-zero exit code counts as a
    // failure, so that the codes 1 to 4 bring the restarts, not only a crash.
    BOOL failureActionsOnNonCrashFailures = TRUE;
    DWORD preshutdownMs = 0; // SERVICE_CONFIG_PRESHUTDOWN_INFO
};

// One argument as CommandLineToArgvW and the C runtime split it again.
std::wstring QuoteArgument(const std::wstring& argument);

// The service for executable; throws std::runtime_error for a start type it does not know.
ServiceDefinition DefineService(const ServiceRequest& request, const std::wstring& executable);

// The structure for SERVICE_CONFIG_FAILURE_ACTIONS, pointing into definition.
SERVICE_FAILURE_ACTIONSW FailureActions(ServiceDefinition& definition);

// The Event Log source's key under HKEY_LOCAL_MACHINE.
std::wstring EventSourceKey(const std::wstring& name);
// EventMessageFile and TypesSupported of the source.
const DWORD eventTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

}
}

#endif
