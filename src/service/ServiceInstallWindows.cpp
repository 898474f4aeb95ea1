//
// The host as a Windows service: created in the Service Control Manager with its settings,
// and its Event Log source registered with the library's DLL as the message file.
//

#include "service/ServiceInstallWindows.h"

#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <sstream>
#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

// The install's own options, which the service does not run with (ASCII, so widened as it stands).
const wstring serviceOptions =
    L"--" + wstring(SettingName::Service, SettingName::Service + strlen(SettingName::Service)) + L".";

string
Narrow(const wstring& text, UINT codePage)
{
    if (text.empty())
    {
        return string();
    }
    const int n =
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    string narrow(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
    {
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n, nullptr, nullptr);
    }
    return narrow;
}

// The install's messages are UTF-8: Ice's process logger takes narrow text as UTF-8 (while no
// process string converter is installed) and writes it to a console in its code page.
string
Utf8(const wstring& text)
{
    return Narrow(text, CP_UTF8);
}

wstring
FromUtf8(const string& text)
{
    if (text.empty())
    {
        return wstring();
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
    {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    }
    return wide;
}

bool
StartsWithNoCase(const wstring& text, const wstring& prefix)
{
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

bool
EqualNoCase(const wstring& a, const wstring& b)
{
    return a.size() == b.size() && StartsWithNoCase(a, b);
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

struct CloseKey
{
    void operator()(HKEY key) const { RegCloseKey(key); }
};
typedef unique_ptr<HKEY__, CloseKey> KeyHandle;

const wstring eventLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog";

// The Event Log's logs: the three every Windows has, and each key under EventLog.
vector<wstring>
EventLogs()
{
    vector<wstring> logs = {L"Application", L"System", L"Security"};
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, eventLogKey.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &opened);
    if (result == ERROR_FILE_NOT_FOUND)
    {
        return logs;
    }
    if (result != ERROR_SUCCESS)
    {
        throw Failed("the Event Log's logs could not be listed", static_cast<DWORD>(result));
    }
    const KeyHandle key(opened);
    for (DWORD i = 0;; ++i)
    {
        wchar_t name[256]; // a key's name has at most 255 characters
        DWORD size = 256;
        const LONG next = RegEnumKeyExW(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (next == ERROR_NO_MORE_ITEMS)
        {
            return logs;
        }
        if (next != ERROR_SUCCESS)
        {
            throw Failed("the Event Log's logs could not be listed", static_cast<DWORD>(next));
        }
        const wstring log(name, size);
        bool known = false;
        for (const wstring& l : logs)
        {
            known = known || EqualNoCase(l, log);
        }
        if (!known)
        {
            logs.push_back(log);
        }
    }
}

// The source name of log: false when the log has none; else its EventMessageFile, expanded
// (empty when it has none).
bool
EventSource(const wstring& log, const wstring& name, wstring& messageFile)
{
    HKEY opened = nullptr;
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, (eventLogKey + L"\\" + log + L"\\" + name).c_str(), 0,
                                KEY_QUERY_VALUE, &opened);
    if (result == ERROR_FILE_NOT_FOUND)
    {
        return false;
    }
    if (result != ERROR_SUCCESS)
    {
        throw Failed("the Event Log source " + Utf8(name) + " of the log " + Utf8(log) + " could not be read",
                     static_cast<DWORD>(result));
    }
    const KeyHandle key(opened);
    messageFile.clear();
    DWORD type = 0;
    DWORD size = 0;
    result = RegQueryValueExW(key.get(), L"EventMessageFile", nullptr, &type, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND || (type != REG_SZ && type != REG_EXPAND_SZ))
    {
        return true;
    }
    wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    result =
        RegQueryValueExW(key.get(), L"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size);
    if (result != ERROR_SUCCESS)
    {
        throw Failed("the message file of the Event Log source " + Utf8(name) + " could not be read",
                     static_cast<DWORD>(result));
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (type == REG_EXPAND_SZ)
    {
        const DWORD n = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        wstring expanded(n, L'\0');
        if (n > 0 && ExpandEnvironmentStringsW(value.c_str(), &expanded[0], n) == n)
        {
            expanded.resize(n - 1);
            value = expanded;
        }
    }
    messageFile = value;
    return true;
}

// Why the service's name cannot name its Event Log source, or empty when it can: no log may
// have that name (a source cannot share one with a log), and no log may have a source of that
// name but one whose message file is this library (an earlier install's, which is rewritten).
string
EventSourceConflict(const wstring& name, const wstring& library)
{
    const vector<wstring> logs = EventLogs();
    for (const wstring& log : logs)
    {
        if (EqualNoCase(log, name))
        {
            return "the name " + Utf8(name) + " is the name of the Event Log's log " + Utf8(log) +
                   ", which no source can have: choose another name for the service";
        }
    }
    for (const wstring& log : logs)
    {
        wstring file;
        if (EventSource(log, name, file) && !(EqualNoCase(log, L"Application") && EqualNoCase(file, library)))
        {
            return "the Event Log has a source named " + Utf8(name) + " already (log " + Utf8(log) + ", " +
                   (file.empty() ? string("no message file") : "message file " + Utf8(file)) +
                   "), another program's: left as it is; choose another name for the service";
        }
    }
    return "";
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

wstring
Platform::ConsoleText(const string& text, const string& what)
{
    if (text.empty())
    {
        return wstring();
    }
    try
    {
        return FromUtf8(IceUtil::nativeToUTF8(text, CurrentConsoleEncoding().converter));
    }
    catch (const IceUtil::IllegalConversionException&)
    {
        throw runtime_error(what + " is not text in the console's code page " + to_string(GetConsoleOutputCP()) +
                            " (0: the ANSI code page " + to_string(GetACP()) + ")");
    }
}

string
Platform::ToConsole(const wstring& text)
{
    return IceUtil::UTF8ToNative(Utf8(text), CurrentConsoleEncoding().converter);
}

vector<wstring>
Platform::WideArguments(const vector<string>& given, const wstring& commandLine)
{
    vector<wstring> own;
    int argc = 0;
    LPWSTR* const argv = commandLine.empty() ? nullptr : CommandLineToArgvW(commandLine.c_str(), &argc);
    if (argv)
    {
        const size_t option = serviceOptions.size();
        for (int i = 1; i < argc; ++i)
        {
            if (wcsncmp(argv[i], serviceOptions.c_str(), option) != 0)
            {
                own.push_back(argv[i]);
            }
        }
        LocalFree(argv);
    }
    bool same = own.size() == given.size();
    for (size_t i = 0; same && i < own.size(); ++i)
    {
        same = Narrow(own[i], CP_ACP) == given[i]; // as the C runtime narrows the command line into argv
    }
    if (same)
    {
        return own;
    }
    vector<wstring> wide;
    for (size_t i = 0; i < given.size(); ++i)
    {
        wide.push_back(ConsoleText(given[i], "argument " + to_string(i + 1) + " of the service's command line"));
    }
    return wide;
}

Platform::ServiceDefinition
Platform::DefineService(const ServiceRequest& request, const wstring& executable, const vector<wstring>& arguments)
{
    const ServiceInstallSettings& s = request.service;
    ServiceDefinition d;
    d.name = ConsoleText(request.name, "the service's name");
    d.displayName = s.displayName.empty() ? d.name : ConsoleText(s.displayName, SettingName::ServiceDisplayName);
    d.description = s.description.empty() ? L"Tavix host " + executable
                                          : ConsoleText(s.description, SettingName::ServiceDescription);
    // The SCM keeps the image path as REG_EXPAND_SZ and expands %NAME% in it at every start,
    // with no escape for '%': refused rather than run as something else.
    const char* const expanded = ": Windows expands %NAME% in a service's command line when it starts the service, "
                                 "and a '%' cannot be escaped there";
    if (executable.find(L'%') != wstring::npos)
    {
        throw runtime_error("the executable's path " + Utf8(executable) + " holds a '%'" + expanded);
    }
    // Always quoted: unquoted, a path with a space is tried word by word (C:\Program.exe first),
    // and the process's argv[0], from which app.cfg is found, ends at the first space.
    d.commandLine = L"\"" + executable + L"\"";
    for (const wstring& argument : arguments)
    {
        if (argument.find(L'%') != wstring::npos)
        {
            throw runtime_error("the argument " + Utf8(argument) + " holds a '%'" + expanded);
        }
        d.commandLine += L" " + QuoteArgument(argument);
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
    return eventLogKey + L"\\Application\\" + name;
}

string
Platform::InstallService(const ServiceRequest& request)
{
    const wstring executable = ModulePath(nullptr);
    const wstring library = LibraryPath();
    ServiceDefinition d = DefineService(request, executable, WideArguments(request.arguments, GetCommandLineW()));
    const string conflict = EventSourceConflict(d.name, library);
    if (!conflict.empty())
    {
        throw runtime_error(conflict);
    }

    const ServiceHandle manager = OpenManager(SC_MANAGER_CREATE_SERVICE);
    const ServiceHandle service(CreateServiceW(manager.get(), d.name.c_str(), d.displayName.c_str(), SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, d.startType, SERVICE_ERROR_NORMAL,
                                               d.commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service)
    {
        const DWORD error = GetLastError();
        if (error == ERROR_DUPLICATE_SERVICE_NAME)
        {
            throw runtime_error("another service has the display name " + Utf8(d.displayName) +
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
    return ToConsole(L"installed the service " + d.name + L" (" + FromUtf8(start) + L" start): " + d.commandLine +
                     L"; next: sc start " + d.name);
}

string
Platform::UninstallService(const ServiceRequest& request)
{
    const wstring name = ConsoleText(request.name, "the service's name");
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
        throw runtime_error("the service " + request.name + " runs " + Utf8(image) +
                            ", not this executable: left as it is");
    }
    // The source goes with the service only when it is this library's: one of the same name
    // that another program registered stays.
    wstring messageFile;
    const bool source = EventSource(L"Application", name, messageFile);
    const bool ours = source && EqualNoCase(messageFile, LibraryPath());
    if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
    {
        throw Failed("the service " + request.name + " could not be removed", GetLastError());
    }
    if (ours)
    {
        const LONG result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKey(name).c_str());
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
        {
            Ice::getProcessLogger()->warning("the Event Log source " + request.name + " could not be removed: error " +
                                             to_string(result));
        }
    }
    SERVICE_STATUS status = {};
    const bool running = QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED;
    wstring line = L"removed the service " + name;
    if (running)
    {
        line += L" (it runs still: gone once it stops; sc stop " + name + L")";
    }
    if (source && !ours)
    {
        line += L"; the Event Log source " + name + L" is another program's (" +
                (messageFile.empty() ? wstring(L"no message file") : L"message file " + messageFile) +
                L"): left as it is";
    }
    return ToConsole(line);
}
