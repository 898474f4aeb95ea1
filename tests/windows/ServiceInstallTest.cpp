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
    const vector<wstring> arguments = {L"plain",     L"two words",
                                       L"",          L"say \"hi\"",
                                       L"C:\\dir\\", L"C:\\dir with space\\",
                                       L"a\\\\\"b",  L"--Ice.Config=C:\\Program Files\\x.cfg",
                                       L"tab\there", L"\x00E4\xD83D\xDE00 \x5185\x6838"};
    const wstring exe = L"C:\\Program Files\\Tavix host\\host.exe";
    const Platform::ServiceDefinition d = Platform::DefineService(Request(), exe, arguments);
    EXPECT_EQ(0u, d.commandLine.find(L"\"C:\\Program Files\\Tavix host\\host.exe\" ")) << d.commandLine.c_str();
    const vector<wstring> split = Split(d.commandLine);
    ASSERT_EQ(arguments.size() + 1, split.size());
    EXPECT_EQ(exe, split[0]);
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        EXPECT_EQ(arguments[i], split[i + 1]) << i;
    }
    // Even a path without a space is quoted: its image is never searched word by word.
    EXPECT_EQ(L"\"C:\\host.exe\"", Platform::DefineService(Request(), L"C:\\host.exe").commandLine);
}

// The arguments come from the process's wide command line, which holds what the ANSI argv
// cannot (U+00E4 and U+1F600 in no ANSI code page but 65001), when it gives the host's argv.
TEST(ServiceInstall, TheArgumentsAreThoseOfTheProcesssWideCommandLine)
{
    // As the C runtime narrows the command line into argv.
    const auto ansi = [](const wstring& text) {
        const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
        string narrow(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], n, nullptr, nullptr);
        narrow.resize(static_cast<size_t>(n - 1));
        return narrow;
    };
    const wstring wide = L"\x00E4\xD83D\xDE00";
    const wstring commandLine =
        L"\"C:\\t\\host.exe\" --Tavix.Service.Install=x " + wide + L" \"two words\" --Tavix.Service.DisplayName=d";
    const struct
    {
        const char* name;
        vector<string> given;
        vector<wstring> arguments;
    } cases[] = {
        {"the host's argv", {ansi(wide), "two words"}, {wide, L"two words"}},
        // A host that hands Start arguments of its own: those, as it gave them.
        {"other arguments", {"other"}, {L"other"}},
        {"fewer arguments", {ansi(wide)}, {Platform::ConsoleText(ansi(wide), "")}},
        {"none", {}, {}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.arguments, Platform::WideArguments(c.given, commandLine)) << c.name;
    }
}

// The SCM expands %NAME% in the image path at each start: a '%' anywhere in it is refused,
// with the argument named.
TEST(ServiceInstall, APercentSignIsRefused)
{
    const struct
    {
        const wchar_t* executable;
        vector<wstring> arguments;
        const char* named;
    } cases[] = {
        {L"C:\\h.exe", {L"--Data=%SystemRoot%\\data"}, "--Data=%SystemRoot%\\data"},
        {L"C:\\h.exe", {L"ok", L"50%"}, "50%"},
        {L"C:\\100%\\h.exe", {}, "C:\\100%\\h.exe"},
    };
    for (const auto& c : cases)
    {
        try
        {
            Platform::DefineService(Request(), c.executable, c.arguments);
            ADD_FAILURE() << c.named << " accepted";
        }
        catch (const runtime_error& ex)
        {
            EXPECT_NE(string::npos, string(ex.what()).find(c.named)) << ex.what();
            EXPECT_NE(string::npos, string(ex.what()).find("'%'")) << ex.what();
        }
    }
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
    request.service.displayName = "Tavix test";
    request.service.description = "serves it";
    d = Platform::DefineService(request, L"C:\\h.exe");
    EXPECT_EQ(L"Tavix test", d.displayName);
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
