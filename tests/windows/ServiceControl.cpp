// The SCM from the tests' side, where sc.exe says too little: the error of a start that fails,
// the status with both exit codes, and every change of it while a test runs.
// Usage: service_control start|stop|interrogate|query <name>
//        service_control watch <name> <seconds>   (a line per change, until STOPPED after a start)

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace
{

void
Print(const SERVICE_STATUS_PROCESS& s)
{
    std::printf("state=%lu checkpoint=%lu waithint=%lu win32=%lu specific=%lu\n", s.dwCurrentState, s.dwCheckPoint,
                s.dwWaitHint, s.dwWin32ExitCode, s.dwServiceSpecificExitCode);
    // Piped output is buffered in blocks, so without the flush a test reading watch's lines would
    // get them late.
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

}

int
wmain(int argc, wchar_t* argv[])
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: service_control start|stop|interrogate|query|watch <name> [seconds]\n");
        return 2;
    }
    const std::wstring command = argv[1];
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    // All four rights are requested whatever the command is, so even a query fails for an account
    // that may not start or stop the service.
    const SC_HANDLE service =
        manager
            ? OpenServiceW(manager, argv[2], SERVICE_START | SERVICE_STOP | SERVICE_INTERROGATE | SERVICE_QUERY_STATUS)
            : nullptr;
    // A failed OpenSCManagerW ends here too, with its own error still current.
    if (!service)
    {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    SERVICE_STATUS_PROCESS status = {};
    if (command == L"start")
    {
        // Success means that the SCM launched the service, not that it is running: it may still be
        // in START_PENDING.
        const BOOL ok = StartServiceW(service, 0, nullptr);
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
    if (command == L"watch" && argc > 3)
    {
        // "30" gives a deadline 30000 ms ahead; text that is not a number gives 0, so the loop is
        // skipped and the result is 1.
        const ULONGLONG end = GetTickCount64() + 1000ULL * std::wcstoul(argv[3], nullptr, 10);
        // Zero is no valid service state (SERVICE_STOPPED is 1), so the first status read is
        // always printed.
        SERVICE_STATUS_PROCESS last = {};
        bool started = false;
        while (GetTickCount64() < end && Query(service, status))
        {
            // A change of the wait hint or the service-specific code alone prints nothing.
            if (status.dwCurrentState != last.dwCurrentState || status.dwCheckPoint != last.dwCheckPoint ||
                status.dwWin32ExitCode != last.dwWin32ExitCode)
            {
                Print(status);
                last = status;
            }
            // Stays true once set, so a watch may begin before the start: STOPPED, START_PENDING,
            // RUNNING, STOPPED ends at the second STOPPED, not the first.
            started = started || status.dwCurrentState != SERVICE_STOPPED;
            if (started && status.dwCurrentState == SERVICE_STOPPED)
            {
                return 0;
            }
            Sleep(20);
        }
        // Reached at the deadline and also when a query fails.
        return 1;
    }
    std::fprintf(stderr, "unknown command\n");
    return 2;
}
