// What --Tavix.Service.Install gives Windows' Service Control Manager, checked as values where
// Wine's SCM keeps less than Windows' (the failure actions, the flag for a non-zero exit code),
// and the Event Log's message table in Tavix.dll, formatted as Event Viewer formats an event.

#include "platform/EventLogLogger.h"
#include "service/ServiceInstallWindows.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

// How Windows splits a command line: the program's own rules for argv.
vector<wstring>
Split(const wstring& commandLine)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &argc);
    vector<wstring> args(argv, argv + argc);
    LocalFree(argv);
    return args;
}

Platform::ServiceRequest
Request(const vector<string>& arguments = {}, const string& startType = "")
{
    Platform::ServiceRequest request;
    request.name = "tavix-test";
    request.arguments = arguments;
    request.service.startType = startType;
    request.stopSeconds = 30;
    return request;
}

}

TEST(ServiceInstall, TheCommandLineSplitsBackIntoTheArguments)
{
    const vector<string> arguments = {"plain",     "two words",
                                      "",          "say \"hi\"",
                                      "C:\\dir\\", "C:\\dir with space\\",
                                      "a\\\\\"b",  "--Ice.Config=C:\\Program Files\\x.cfg",
                                      "tab\there"};
    const wstring exe = L"C:\\Program Files\\Tavix host\\host.exe";
    const Platform::ServiceDefinition d = Platform::DefineService(Request(arguments), exe);
    EXPECT_EQ(0u, d.commandLine.find(L"\"C:\\Program Files\\Tavix host\\host.exe\" ")) << d.commandLine.c_str();
    const vector<wstring> split = Split(d.commandLine);
    ASSERT_EQ(arguments.size() + 1, split.size());
    EXPECT_EQ(exe, split[0]);
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        EXPECT_EQ(wstring(arguments[i].begin(), arguments[i].end()), split[i + 1]) << arguments[i];
    }
    // Even a path without a space is quoted: its image is never searched word by word.
    EXPECT_EQ(L"\"C:\\host.exe\"", Platform::DefineService(Request(), L"C:\\host.exe").commandLine);
}

TEST(ServiceInstall, StartTypes)
{
    const struct
    {
        const char* setting;
        DWORD startType;
        bool delayed;
    } cases[] = {
        {"", SERVICE_AUTO_START, false},
        {"auto", SERVICE_AUTO_START, false},
        {"delayed", SERVICE_AUTO_START, true},
        {"manual", SERVICE_DEMAND_START, false},
    };
    for (const auto& c : cases)
    {
        const Platform::ServiceDefinition d = Platform::DefineService(Request({}, c.setting), L"C:\\host.exe");
        EXPECT_EQ(c.startType, d.startType) << c.setting;
        EXPECT_EQ(c.delayed, d.delayed) << c.setting;
    }
    EXPECT_THROW(Platform::DefineService(Request({}, "disabled"), L"C:\\host.exe"), runtime_error);
    EXPECT_THROW(Platform::DefineService(Request({}, "Auto"), L"C:\\host.exe"), runtime_error);
}

// Wine's SCM takes SERVICE_CONFIG_FAILURE_ACTIONS without keeping it and refuses the flag
// (ERROR_INVALID_LEVEL): what Windows' SCM is given is checked here.
TEST(ServiceInstall, FailureActionsRestartAlsoAfterANonZeroExitCode)
{
    Platform::ServiceDefinition d = Platform::DefineService(Request(), L"C:\\host.exe");
    const SERVICE_FAILURE_ACTIONSW actions = Platform::FailureActions(d);
    ASSERT_EQ(3u, actions.cActions);
    for (DWORD i = 0; i < actions.cActions; ++i)
    {
        EXPECT_EQ(SC_ACTION_RESTART, actions.lpsaActions[i].Type) << i;
        EXPECT_GT(actions.lpsaActions[i].Delay, 0u) << i;
    }
    EXPECT_EQ(nullptr, actions.lpCommand);
    EXPECT_EQ(nullptr, actions.lpRebootMsg);
    EXPECT_EQ(86400u, actions.dwResetPeriod);
    EXPECT_TRUE(d.failureActionsOnNonCrashFailures);
}

TEST(ServiceInstall, PreshutdownTimeoutIsTheStopBound)
{
    Platform::ServiceRequest request = Request();
    for (const int seconds : {10, 40, 125})
    {
        request.stopSeconds = seconds;
        EXPECT_EQ(static_cast<DWORD>(seconds) * 1000, Platform::DefineService(request, L"C:\\h.exe").preshutdownMs);
    }
}

TEST(ServiceInstall, DisplayNameAndDescription)
{
    Platform::ServiceRequest request = Request();
    Platform::ServiceDefinition d = Platform::DefineService(request, L"C:\\h.exe");
    EXPECT_EQ(L"tavix-test", d.displayName);
    EXPECT_NE(wstring::npos, d.description.find(L"C:\\h.exe"));
    request.service.displayName = "Tavix \xE6\xB5\x8B\xE8\xAF\x95"; // UTF-8, as from app.cfg
    request.service.description = "serves it";
    d = Platform::DefineService(request, L"C:\\h.exe");
    EXPECT_EQ(L"Tavix \x6D4B\x8BD5", d.displayName);
    EXPECT_EQ(L"serves it", d.description);
}

// Event Viewer loads the source's EventMessageFile and formats the event's ID with its strings:
// each level's message is the event's own text.
TEST(ServiceInstall, TheDllsMessageTableGivesEachEventItsOwnText)
{
    // Found as the host finds it, on the PATH.
    HMODULE dll = LoadLibraryW(L"Tavix.dll");
    ASSERT_NE(nullptr, dll) << GetLastError();
    for (const DWORD id : {Platform::InformationEvent, Platform::WarningEvent, Platform::ErrorEvent})
    {
        const wchar_t* text = L"the event's own text: 100% \x5185\x6838";
        const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(text)};
        wchar_t buffer[256] = {};
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, dll, id,
                                       MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), buffer, 256,
                                       reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
        ASSERT_GT(n, 0u) << "message " << id << ": error " << GetLastError();
        wstring message(buffer, n);
        while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
        {
            message.pop_back();
        }
        EXPECT_EQ(wstring(text), message) << id;
    }
    FreeLibrary(dll);
}
