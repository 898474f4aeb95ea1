//
// What --Tavix.Service.Install gives the Service Control Manager, as values: their own header
// so that the tests can check what Windows' SCM is given where Wine's keeps less.
//

#ifndef TAVIX_SERVICE_SERVICE_INSTALL_WINDOWS_H
#define TAVIX_SERVICE_SERVICE_INSTALL_WINDOWS_H

#include "platform/Console.h"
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

// Narrow text as the library reads it (StringToUTF8String): in the console's output code page,
// the ANSI code page without a console. Throws std::runtime_error naming what (a setting, say)
// for text that is not valid in it.
std::wstring ConsoleText(const std::string& text, const std::string& what);
// A line to print in the same encoding, as Ice's own logger writes to the console; '?' for a
// character it cannot hold.
std::string ToConsole(const std::wstring& text);

// The service's arguments: those of the process's own command line (commandLine, as
// GetCommandLineW gives it) after argv[0], less the --Tavix.Service.* ones, when they are the
// host's (given: each one's form in the ANSI code page, as the C runtime narrows argv); else,
// for a host that hands Start other arguments than its process's, given, read as ConsoleText.
std::vector<std::wstring> WideArguments(const std::vector<std::string>& given, const std::wstring& commandLine);

// One argument as CommandLineToArgvW and the C runtime split it again.
std::wstring QuoteArgument(const std::wstring& argument);

// The service for executable with arguments; throws std::runtime_error for a start type it does
// not know, a display name or description that is not ConsoleText, and a '%' in the
// executable's path or an argument (the SCM expands %NAME% in the image path, with no escape).
ServiceDefinition DefineService(const ServiceRequest& request, const std::wstring& executable,
                                const std::vector<std::wstring>& arguments = std::vector<std::wstring>());

// The structure for SERVICE_CONFIG_FAILURE_ACTIONS, pointing into definition.
SERVICE_FAILURE_ACTIONSW FailureActions(ServiceDefinition& definition);

// The Event Log source's key under HKEY_LOCAL_MACHINE.
std::wstring EventSourceKey(const std::wstring& name);
// EventMessageFile and TypesSupported of the source.
const DWORD eventTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

}
}

#endif
