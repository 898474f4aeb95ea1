// A Windows parent for the parent process cases, as an IceGrid node is one (CreateProcessW, a
// process group of the child's own), and the driver's hands on the processes it starts so:
//   starter start [--suspended] <program> [args...]
//       starts the program with this process's standard streams, prints "parent <pid> child
//       <pid> thread <tid>" and sleeps five minutes at most; it never waits for its child.
//       --suspended: the child's first thread waits for "resume", before any DLL is loaded.
//   starter watch <pid>...   prints "watching" once it holds each process (whose id then names
//                            no other), then "exit <pid> <code>" as each ends (five minutes at most)
//   starter resume <tid>     resumes a thread started suspended
//   starter end <pid>        ends a process (TerminateProcess, exit code 9): a failed case's cleanup
// Status 0 when it did what it was asked, 1 with a line that says why when it could not.

#include "service/ServiceInstallWindows.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace
{

const DWORD mostMs = 300000;

int
Failed(const char* what)
{
    std::printf("%s failed: error %lu\n", what, GetLastError());
    std::fflush(stdout);
    return 1;
}

int
Start(int argc, wchar_t* argv[])
{
    const bool suspended = argc > 0 && std::wstring(argv[0]) == L"--suspended";
    std::wstring line;
    for (int i = suspended ? 1 : 0; i < argc; ++i)
    {
        line += (line.empty() ? L"" : L" ") + Tavix::Platform::QuoteArgument(argv[i]);
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    {
        if (h && h != INVALID_HANDLE_VALUE)
        {
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    PROCESS_INFORMATION child;
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | (suspended ? CREATE_SUSPENDED : 0);
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &child))
    {
        return Failed("CreateProcessW");
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    std::printf("parent %lu child %lu thread %lu\n", GetCurrentProcessId(), child.dwProcessId, child.dwThreadId);
    std::fflush(stdout);
    Sleep(mostMs);
    return 0;
}

int
Watch(int argc, wchar_t* argv[])
{
    std::vector<HANDLE> processes;
    std::vector<DWORD> ids;
    for (int i = 0; i < argc; ++i)
    {
        const DWORD pid = std::wcstoul(argv[i], nullptr, 10);
        const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process)
        {
            return Failed(("OpenProcess " + std::to_string(pid)).c_str());
        }
        processes.push_back(process);
        ids.push_back(pid);
    }
    std::printf("watching\n");
    std::fflush(stdout);
    const DWORD end = GetTickCount() + mostMs;
    while (!processes.empty())
    {
        const DWORD left = end - GetTickCount();
        const DWORD woken =
            left > mostMs ? WAIT_TIMEOUT
                          : WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), FALSE, left);
        if (woken == WAIT_TIMEOUT)
        {
            std::printf("still running after %lu ms\n", mostMs);
            return 1;
        }
        if (woken >= WAIT_OBJECT_0 + processes.size())
        {
            return Failed("WaitForMultipleObjects");
        }
        const size_t i = woken - WAIT_OBJECT_0;
        DWORD code = 0;
        if (!GetExitCodeProcess(processes[i], &code))
        {
            return Failed("GetExitCodeProcess");
        }
        std::printf("exit %lu %lu\n", ids[i], code);
        std::fflush(stdout);
        CloseHandle(processes[i]);
        processes.erase(processes.begin() + static_cast<long>(i));
        ids.erase(ids.begin() + static_cast<long>(i));
    }
    return 0;
}

// Closes handle after a call that did (ok) or did not do what was asked.
int
Done(HANDLE handle, bool ok, const char* call, const char* done)
{
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!ok)
    {
        std::printf("%s failed: error %lu\n", call, error);
    }
    else
    {
        std::printf("%s\n", done);
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}

int
Resume(const wchar_t* tid)
{
    const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, std::wcstoul(tid, nullptr, 10));
    if (!thread)
    {
        return Failed("OpenThread");
    }
    return Done(thread, ResumeThread(thread) != static_cast<DWORD>(-1), "ResumeThread", "resumed");
}

int
End(const wchar_t* pid)
{
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, std::wcstoul(pid, nullptr, 10));
    if (!process)
    {
        return Failed("OpenProcess");
    }
    return Done(process, TerminateProcess(process, 9) != 0, "TerminateProcess", "ended");
}

}

int
wmain(int argc, wchar_t* argv[])
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"start" && argc > 2)
    {
        return Start(argc - 2, argv + 2);
    }
    if (mode == L"watch" && argc > 2)
    {
        return Watch(argc - 2, argv + 2);
    }
    if (mode == L"resume" && argc == 3)
    {
        return Resume(argv[2]);
    }
    if (mode == L"end" && argc == 3)
    {
        return End(argv[2]);
    }
    std::printf("usage: starter start [--suspended] <program> [args...] | watch <pid>... | resume <tid> | end <pid>\n");
    return 1;
}
