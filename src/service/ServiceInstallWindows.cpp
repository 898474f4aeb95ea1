//
// The host as a Windows service: created in the Service Control Manager with its settings,
// and its Event Log source registered with the library's DLL as the message file.
//

#include "service/ServiceInstallWindows.h"

#include <memory>
#include <sstream>
#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

// The command line's arguments are in the ANSI code page; a setting from a file may be UTF-8.
wstring
Wide(const string& text, UINT codePage)
{
    if (text.empty())
    {
        return wstring();
    }
    const int n = MultiByteToWideChar(codePage, codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
    {
        return codePage == CP_UTF8 ? Wide(text, CP_ACP) : wstring();
    }
    wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

string
Narrow(const wstring& text)
{
    if (text.empty())
    {
        return string();
    }
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    string narrow(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
    {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n, nullptr, nullptr);
    }
    return narrow;
}

runtime_error
Failed(const string& what, DWORD error)
{
    ostringstream out;
    out << what << ": error " << error;
    if (error == ERROR_ACCESS_DENIED)
    {
        out << " (access denied: run it as an administrator)";
    }
    return runtime_error(out.str());
}

wstring
ModulePath(HMODULE module)
{
    wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
        {
            throw Failed("the path of the executable or of the library could not be read", GetLastError());
        }
        if (n < path.size())
        {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The library's own DLL, which holds the messages.
wstring
LibraryPath()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&LibraryPath), &module))
    {
        throw Failed("the library's module could not be found", GetLastError());
    }
    return ModulePath(module);
}

struct CloseService
{
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
typedef unique_ptr<SC_HANDLE__, CloseService> ServiceHandle;

ServiceHandle
OpenManager(DWORD access)
{
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, access));
    if (!manager)
    {
        throw Failed("the Service Control Manager could not be opened", GetLastError());
    }
    return manager;
}

bool
StartsWithNoCase(const wstring& text, const wstring& prefix)
{
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

}

wstring
Platform::QuoteArgument(const wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == wstring::npos)
    {
        return argument;
    }
    // Backslashes are plain but before a quote, where each one needs another.
    wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

Platform::ServiceDefinition
Platform::DefineService(const ServiceRequest& request, const wstring& executable)
{
    const ServiceInstallSettings& s = request.service;
    ServiceDefinition d;
    d.name = Wide(request.name, CP_ACP);
    d.displayName = s.displayName.empty() ? d.name : Wide(s.displayName, CP_UTF8);
    d.description = s.description.empty() ? L"Tavix host " + executable : Wide(s.description, CP_UTF8);
    // Always quoted: unquoted, a path with a space is tried word by word (C:\Program.exe first),
    // and the process's argv[0], from which app.cfg is found, ends at the first space.
    d.commandLine = L"\"" + executable + L"\"";
    for (const string& argument : request.arguments)
    {
        d.commandLine += L" " + QuoteArgument(Wide(argument, CP_ACP));
    }
    if (s.startType.empty() || s.startType == "auto")
    {
        d.startType = SERVICE_AUTO_START;
    }
    else if (s.startType == "delayed")
    {
        d.startType = SERVICE_AUTO_START;
        d.delayed = true;
    }
    else if (s.startType == "manual")
    {
        d.startType = SERVICE_DEMAND_START;
    }
    else
    {
        throw runtime_error(string(SettingName::ServiceStartType) + "=" + s.startType + ": auto, delayed or manual");
    }
    // Restarts after 5 s, 30 s, then every 60 s, counted afresh after a day without a failure.
    d.actions = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}, {SC_ACTION_RESTART, 60000}};
    d.resetSeconds = 24 * 60 * 60;
    d.failureActionsOnNonCrashFailures = TRUE;
    d.preshutdownMs = static_cast<DWORD>(request.stopSeconds) * 1000;
    return d;
}

SERVICE_FAILURE_ACTIONSW
Platform::FailureActions(ServiceDefinition& d)
{
    SERVICE_FAILURE_ACTIONSW actions = {};
    actions.dwResetPeriod = d.resetSeconds;
    actions.lpRebootMsg = nullptr;
    actions.lpCommand = nullptr;
    actions.cActions = static_cast<DWORD>(d.actions.size());
    actions.lpsaActions = d.actions.data();
    return actions;
}

wstring
Platform::EventSourceKey(const wstring& name)
{
    return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
}

string
Platform::InstallService(const ServiceRequest& request)
{
    const wstring executable = ModulePath(nullptr);
    const wstring library = LibraryPath();
    ServiceDefinition d = DefineService(request, executable);

    const ServiceHandle manager = OpenManager(SC_MANAGER_CREATE_SERVICE);
    const ServiceHandle service(CreateServiceW(manager.get(), d.name.c_str(), d.displayName.c_str(), SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, d.startType, SERVICE_ERROR_NORMAL,
                                               d.commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service)
    {
        const DWORD error = GetLastError();
        if (error == ERROR_DUPLICATE_SERVICE_NAME)
        {
            throw runtime_error("another service has the display name " + Narrow(d.displayName) +
                                ": choose another with " + SettingName::ServiceDisplayName);
        }
        if (error == ERROR_SERVICE_EXISTS)
        {
            throw runtime_error("a service named " + request.name + " exists already: left as it is (--" +
                                SettingName::ServiceUninstall + "=" + request.name + " removes one of ours)");
        }
        throw Failed("the service " + request.name + " could not be created", error);
    }

    // From here a failure removes the service again: half a service is worse than none.
    vector<string> notKept;
    try
    {
        SERVICE_DESCRIPTIONW description = {&d.description[0]};
        SERVICE_DELAYED_AUTO_START_INFO delayed = {TRUE};
        SERVICE_FAILURE_ACTIONSW actions = FailureActions(d);
        SERVICE_FAILURE_ACTIONS_FLAG flag = {d.failureActionsOnNonCrashFailures};
        SERVICE_PRESHUTDOWN_INFO preshutdown = {d.preshutdownMs};
        const struct
        {
            DWORD level;
            void* info;
            const char* what;
        } configs[] = {
            {SERVICE_CONFIG_DESCRIPTION, &description, "the description"},
            {SERVICE_CONFIG_DELAYED_AUTO_START_INFO, d.delayed ? &delayed : nullptr, "the delayed start"},
            {SERVICE_CONFIG_FAILURE_ACTIONS, &actions, "the failure actions"},
            {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag, "the failure actions on a non-zero exit code"},
            {SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown, "the preshutdown timeout"},
        };
        for (const auto& config : configs)
        {
            if (!config.info || ChangeServiceConfig2W(service.get(), config.level, config.info))
            {
                continue;
            }
            const DWORD error = GetLastError();
            if (error != ERROR_INVALID_LEVEL)
            {
                throw Failed(string(config.what) + " could not be set", error);
            }
            // This SCM does not know the setting (Wine's, for one): the service runs without it.
            notKept.push_back(config.what);
        }

        HKEY key = nullptr;
        const wstring sourceKey = EventSourceKey(d.name);
        LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, sourceKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_SET_VALUE, nullptr, &key, nullptr);
        if (result != ERROR_SUCCESS)
        {
            throw Failed("the Event Log source could not be registered", static_cast<DWORD>(result));
        }
        const DWORD types = eventTypesSupported;
        result =
            RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                           static_cast<DWORD>((library.size() + 1) * sizeof(wchar_t)));
        if (result == ERROR_SUCCESS)
        {
            result = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                                    sizeof(types));
        }
        RegCloseKey(key);
        if (result != ERROR_SUCCESS)
        {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, sourceKey.c_str());
            throw Failed("the Event Log source could not be registered", static_cast<DWORD>(result));
        }
    }
    catch (...)
    {
        DeleteService(service.get());
        throw;
    }

    const Ice::LoggerPtr logger = Ice::getProcessLogger();
    for (const string& what : notKept)
    {
        logger->warning("this Service Control Manager does not take " + what + ": the service " + request.name +
                        " runs without it");
    }
    const char* const start = d.startType == SERVICE_DEMAND_START ? "manual"
                              : d.delayed                         ? "delayed automatic"
                                                                  : "automatic";
    return "installed the service " + request.name + " (" + start + " start): " + Narrow(d.commandLine) +
           "; next: sc start " + request.name;
}

string
Platform::UninstallService(const ServiceRequest& request)
{
    const wstring name = Wide(request.name, CP_ACP);
    const ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
    const ServiceHandle service(
        OpenServiceW(manager.get(), name.c_str(), DELETE | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    if (!service)
    {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
        {
            throw runtime_error("no service named " + request.name + " to remove");
        }
        throw Failed("the service " + request.name + " could not be opened", error);
    }
    // Ours only: a service whose image is this executable.
    DWORD needed = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    vector<BYTE> buffer(needed > 0 ? needed : sizeof(QUERY_SERVICE_CONFIGW));
    QUERY_SERVICE_CONFIGW* const config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed))
    {
        throw Failed("the configuration of the service " + request.name + " could not be read", GetLastError());
    }
    const wstring image = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    if (!StartsWithNoCase(image, L"\"" + ModulePath(nullptr) + L"\""))
    {
        throw runtime_error("the service " + request.name + " runs " + Narrow(image) +
                            ", not this executable: left as it is");
    }
    if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
    {
        throw Failed("the service " + request.name + " could not be removed", GetLastError());
    }
    const LONG result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKey(name).c_str());
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
    {
        Ice::getProcessLogger()->warning("the Event Log source " + request.name + " could not be removed: error " +
                                         to_string(result));
    }
    SERVICE_STATUS status = {};
    const bool running = QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED;
    return "removed the service " + request.name +
           (running ? " (it runs still: gone once it stops; sc stop " + request.name + ")" : string());
}
