// The SCM from the tests' side, where sc.exe says too little: the error of a start that fails,
// the status with both exit codes, every change of it while a test runs, the reports the SCM
// took in during a start, and the configuration (Wine's sc has no qc, qfailure or qfailureflag).
// Usage: service_control start <name> [start parameters...]
//        service_control stop|interrogate|query|config <name>
//        service_control watch <name> <seconds>   (a line per change, until STOPPED after a start)
//        service_control reports <name> <seconds> [start parameters...]
//            (starts the service: a "report" line per status change notification until STOPPED,
//            then "start ok" or "start error N")

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace
{

void
Print(const SERVICE_STATUS_PROCESS& s)
{
    std::printf("state=%lu checkpoint=%lu waithint=%lu win32=%lu specific=%lu controls=%lu\n", s.dwCurrentState,
                s.dwCheckPoint, s.dwWaitHint, s.dwWin32ExitCode, s.dwServiceSpecificExitCode, s.dwControlsAccepted);
    std::fflush(stdout);
}

// On false the reason is left in GetLastError(), to be read before another API call replaces it.
bool
Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status)
{
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                                &needed) != 0;
}

std::string
Utf8(const wchar_t* text)
{
    if (!text || !*text)
    {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// One SERVICE_CONFIG_* level read into a buffer of its own, or "error N" printed for it.
bool
Config2(SC_HANDLE service, DWORD level, const char* key, std::string& buffer)
{
    DWORD needed = 0;
    QueryServiceConfig2W(service, level, nullptr, 0, &needed);
    buffer.assign(needed > 0 ? needed : 64, '\0');
    if (!QueryServiceConfig2W(service, level, reinterpret_cast<BYTE*>(&buffer[0]), static_cast<DWORD>(buffer.size()),
                              &needed))
    {
        std::printf("%s=error %lu\n", key, GetLastError());
        return false;
    }
    return true;
}

// Each value the install sets, a line each: key=value.
int
PrintConfig(SC_HANDLE service)
{
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::string buffer(needed > 0 ? needed : sizeof(QUERY_SERVICE_CONFIGW), '\0');
    QUERY_SERVICE_CONFIGW* const config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(&buffer[0]);
    if (!QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed))
    {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    std::printf("type=%lu\nstart=%lu\nbinpath=%s\ndisplay=%s\naccount=%s\n", config->dwServiceType, config->dwStartType,
                Utf8(config->lpBinaryPathName).c_str(), Utf8(config->lpDisplayName).c_str(),
                Utf8(config->lpServiceStartName).c_str());
    std::string info;
    if (Config2(service, SERVICE_CONFIG_DESCRIPTION, "description", info))
    {
        std::printf("description=%s\n", Utf8(reinterpret_cast<SERVICE_DESCRIPTIONW*>(&info[0])->lpDescription).c_str());
    }
    if (Config2(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, "delayed", info))
    {
        std::printf("delayed=%d\n", reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(&info[0])->fDelayedAutostart);
    }
    if (Config2(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, "preshutdown", info))
    {
        std::printf("preshutdown=%lu\n", reinterpret_cast<SERVICE_PRESHUTDOWN_INFO*>(&info[0])->dwPreshutdownTimeout);
    }
    if (Config2(service, SERVICE_CONFIG_FAILURE_ACTIONS, "failureactions", info))
    {
        const SERVICE_FAILURE_ACTIONSW* a = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(&info[0]);
        std::printf("failureactions=reset:%lu", a->dwResetPeriod);
        for (DWORD i = 0; i < a->cActions; ++i)
        {
            std::printf(" %d:%lu", static_cast<int>(a->lpsaActions[i].Type), a->lpsaActions[i].Delay);
        }
        std::printf("\n");
    }
    if (Config2(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, "failureflag", info))
    {
        std::printf("failureflag=%d\n",
                    reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(&info[0])->fFailureActionsOnNonCrashFailures);
    }
    std::fflush(stdout);
    return 0;
}

// The reports a start brings, as the SCM's status change notifications give them. The SCM
// fills a notification when it takes in the report that fires it, so the first one after the
// start is the service's first report exactly; a later one is that report or, when several came
// before the next request for a notification, the latest of them.
class Reports
{
public:
    explicit Reports(SC_HANDLE service) : service_(service), notify_()
    {
        notify_.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
        notify_.pfnNotifyCallback = &Reports::Notified;
        notify_.pContext = this;
    }

    // Until the SCM waits with a request for this handle: the state it has now is notified
    // first, at once.
    bool Arm(ULONGLONG end) { return Request() && Wait(end) && Request(); }

    // The next notification, printed; false once the bound has passed first.
    bool Next(ULONGLONG end)
    {
        if (!Wait(end))
        {
            return false;
        }
        std::printf("report ");
        Print(last_);
        return true;
    }

    // Asks for the notification after the last one.
    bool Request()
    {
        notified_ = false;
        const DWORD error = NotifyServiceStatusChangeW(service_, everyState, &notify_);
        if (error != ERROR_SUCCESS)
        {
            std::printf("notify error %lu\n", error);
        }
        return error == ERROR_SUCCESS;
    }

    const SERVICE_STATUS_PROCESS& Last() const { return last_; }

private:
    static const DWORD everyState =
        SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_START_PENDING | SERVICE_NOTIFY_STOP_PENDING | SERVICE_NOTIFY_RUNNING |
        SERVICE_NOTIFY_CONTINUE_PENDING | SERVICE_NOTIFY_PAUSE_PENDING | SERVICE_NOTIFY_PAUSED;

    static VOID CALLBACK Notified(PVOID parameter)
    {
        Reports* const self = static_cast<Reports*>(static_cast<SERVICE_NOTIFYW*>(parameter)->pContext);
        self->last_ = self->notify_.ServiceStatus;
        self->notified_ = true;
    }

    // The notification comes as an APC to this thread, in an alertable wait.
    bool Wait(ULONGLONG end)
    {
        while (!notified_)
        {
            const ULONGLONG now = GetTickCount64();
            if (now >= end)
            {
                return false;
            }
            SleepEx(static_cast<DWORD>(end - now), TRUE);
        }
        return true;
    }

    const SC_HANDLE service_;
    SERVICE_NOTIFYW notify_;
    SERVICE_STATUS_PROCESS last_ = {};
    bool notified_ = false;
};

int
StartWithReports(SC_HANDLE service, ULONGLONG end, std::vector<const wchar_t*> parameters)
{
    Reports reports(service);
    if (!reports.Arm(end))
    {
        std::printf("start not attempted: the SCM's notifications did not come\n");
        return 1;
    }
    // StartServiceW returns once the SCM has judged the start, which may be after the service's
    // first reports: those are taken meanwhile.
    std::atomic<DWORD> answer{ERROR_IO_PENDING};
    std::thread starting([&] {
        answer = StartServiceW(service, static_cast<DWORD>(parameters.size()),
                               parameters.empty() ? nullptr : parameters.data())
                     ? NO_ERROR
                     : GetLastError();
    });
    bool stopped = false;
    while (!stopped && reports.Next(end))
    {
        stopped = reports.Last().dwCurrentState == SERVICE_STOPPED;
        if (!stopped && !reports.Request())
        {
            break;
        }
    }
    starting.join(); // StartServiceW itself is bounded by the SCM's pipe timeout
    if (answer == NO_ERROR)
    {
        std::printf("start ok\n");
    }
    else
    {
        std::printf("start error %lu\n", static_cast<DWORD>(answer));
    }
    return stopped ? 0 : 1;
}

}

int
wmain(int argc, wchar_t* argv[])
{
    if (argc < 3)
    {
        std::fprintf(stderr,
                     "usage: service_control start|stop|interrogate|query|config|watch|reports <name> [seconds]\n");
        return 2;
    }
    const std::wstring command = argv[1];
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = manager ? OpenServiceW(manager, argv[2],
                                                     SERVICE_START | SERVICE_STOP | SERVICE_INTERROGATE |
                                                         SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)
                                      : nullptr;
    if (!service)
    {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    SERVICE_STATUS_PROCESS status = {};
    if (command == L"start")
    {
        // What follows the name goes to the service as its start parameters.
        std::vector<const wchar_t*> parameters(argv + 3, argv + argc);
        const BOOL ok = StartServiceW(service, static_cast<DWORD>(parameters.size()),
                                      parameters.empty() ? nullptr : parameters.data());
        std::printf(ok ? "ok\n" : "error %lu\n", GetLastError());
        return ok ? 0 : 1;
    }
    if (command == L"stop" || command == L"interrogate")
    {
        SERVICE_STATUS s = {};
        const BOOL ok =
            ControlService(service, command == L"stop" ? SERVICE_CONTROL_STOP : SERVICE_CONTROL_INTERROGATE, &s);
        if (ok)
        {
            std::printf("ok state=%lu\n", s.dwCurrentState);
        }
        else
        {
            std::printf("error %lu\n", GetLastError());
        }
        return ok ? 0 : 1;
    }
    if (command == L"query")
    {
        if (!Query(service, status))
        {
            std::printf("error %lu\n", GetLastError());
            return 1;
        }
        Print(status);
        return 0;
    }
    if (command == L"config")
    {
        return PrintConfig(service);
    }
    if (command == L"watch" && argc > 3)
    {
        const ULONGLONG end = GetTickCount64() + 1000ULL * std::wcstoul(argv[3], nullptr, 10);
        SERVICE_STATUS_PROCESS last = {};
        bool started = false;
        while (GetTickCount64() < end && Query(service, status))
        {
            if (status.dwCurrentState != last.dwCurrentState || status.dwCheckPoint != last.dwCheckPoint ||
                status.dwWin32ExitCode != last.dwWin32ExitCode)
            {
                Print(status);
                last = status;
            }
            started = started || status.dwCurrentState != SERVICE_STOPPED;
            if (started && status.dwCurrentState == SERVICE_STOPPED)
            {
                return 0;
            }
            Sleep(20);
        }
        return 1;
    }
    if (command == L"reports" && argc > 3)
    {
        return StartWithReports(service, GetTickCount64() + 1000ULL * std::wcstoul(argv[3], nullptr, 10),
                                std::vector<const wchar_t*>(argv + 4, argv + argc));
    }
    std::fprintf(stderr, "unknown command\n");
    return 2;
}
