//
// Windows: a handle of the parent, opened when the watch first begins, which the system signals
// once the parent has ended. Windows hands an orphan to nobody: the parent's process id stays
// what it was, so a parent that ended before the watch (before Start, before the library was
// even loaded) is found ended then. Once the parent's process object is gone the id may name a
// later process: a process created later than this one is not its parent, and the handle, held
// from then on, keeps the id from being reused.
//

#include "platform/ParentProcess.h"

#include "support/Failures.h"

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>

using namespace std;
using namespace Tavix::Platform;

namespace
{

// How often the interruption is read whatever else wakes the wait.
const DWORD parentPollMs = 1000;

ULONGLONG
Ticks(const FILETIME& time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool
CreationTime(HANDLE process, ULONGLONG* created)
{
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user))
    {
        return false;
    }
    *created = Ticks(creation);
    return true;
}

// What became of the parent, read once, when the first watch begins: the snapshot of the
// processes costs milliseconds, which only a run with the setting pays.
struct ParentRecord
{
    enum State
    {
        Watched,     // process is its handle
        Ended,       // gone already: no process has its id, or a later one has
        NoParent,    // the process id is 0, as for a process that Wine started from Linux
        NotInList,   // this process is not in the snapshot of the processes
        CannotWatch, // failed says which call and error why
    };

    State state = CannotWatch;
    DWORD pid = 0;
    HANDLE process = nullptr;
    const char* failed = nullptr;
    DWORD error = 0;

    ParentRecord()
    {
        if (!FindParent())
        {
            return;
        }
        if (pid == 0)
        {
            state = NoParent;
            return;
        }
        process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process)
        {
            // OpenProcess says ERROR_INVALID_PARAMETER for an id that names no process.
            error = GetLastError();
            state = error == ERROR_INVALID_PARAMETER ? Ended : CannotWatch;
            failed = "OpenProcess";
            return;
        }
        ULONGLONG parentCreated = 0, created = 0;
        if (!CreationTime(process, &parentCreated) || !CreationTime(GetCurrentProcess(), &created))
        {
            error = GetLastError();
            failed = "GetProcessTimes";
            Close();
            return;
        }
        // Equal times are the parent's: the clock may not tell two creations apart.
        if (parentCreated > created)
        {
            state = Ended;
            Close();
            return;
        }
        state = Watched;
    }

    ~ParentRecord() { Close(); }

    ParentRecord(const ParentRecord&) = delete;
    ParentRecord& operator=(const ParentRecord&) = delete;

    // This process's entry in a snapshot of the processes gives the parent's id.
    bool FindParent()
    {
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
        {
            error = GetLastError();
            failed = "CreateToolhelp32Snapshot";
            return false;
        }
        const DWORD self = GetCurrentProcessId();
        PROCESSENTRY32W entry;
        entry.dwSize = sizeof(entry);
        bool found = false;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
        {
            if (entry.th32ProcessID == self)
            {
                pid = entry.th32ParentProcessID;
                found = true;
            }
        }
        if (!found)
        {
            state = NotInList;
        }
        CloseHandle(snapshot);
        return found;
    }

    void Close()
    {
        if (process)
        {
            CloseHandle(process);
            process = nullptr;
        }
    }

    string Problem() const
    {
        const string parent = "the process that started this one";
        const string named = parent + " (pid " + to_string(pid) + ")";
        switch (state)
        {
        case Watched:
        case Ended:
            return string();
        case NoParent:
            return parent + " is not known: its process id is 0";
        case NotInList:
            return parent + " is not known: this process is not in the list of processes";
        case CannotWatch:
            break;
        }
        string why = string(failed ? failed : "?") + ": error " + to_string(error);
        if (error == ERROR_ACCESS_DENIED)
        {
            why += ", access denied";
        }
        return (pid == 0 ? parent + " could not be found" : named + " cannot be watched") + " (" + why + ")";
    }
};

const ParentRecord&
Recorded()
{
    static const ParentRecord record;
    return record;
}

}

struct ParentWatch::Handles
{
    atomic<bool> interrupted{false};
    HANDLE wake = nullptr; // Interrupt sets it, to end the wait at once

    ~Handles()
    {
        if (wake)
        {
            CloseHandle(wake);
        }
    }
};

void
Tavix::Platform::NoteParent()
{
}

ParentWatch::ParentWatch() : handles_(new Handles), problem_(Recorded().Problem()), parent_(Recorded().pid)
{
    if (!problem_.empty())
    {
        return;
    }
    // Without the event (no handle left) an interruption is seen within the period instead.
    handles_->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!handles_->wake)
    {
        ReportFailure("the watch of the parent process has no event (error " + to_string(GetLastError()) +
                      "): the end of the run waits up to a second for it");
    }
}

ParentWatch::~ParentWatch() {}

bool
ParentWatch::Wait()
{
    if (!problem_.empty())
    {
        return false;
    }
    for (;;)
    {
        if (handles_->interrupted)
        {
            return false;
        }
        if (Recorded().state == ParentRecord::Ended)
        {
            return true;
        }
        // The wake first: of two objects signalled together, the wait names the first.
        const HANDLE objects[2] = {handles_->wake, Recorded().process};
        const DWORD count = handles_->wake ? 2 : 1;
        const DWORD woken = WaitForMultipleObjects(count, handles_->wake ? objects : objects + 1, FALSE, parentPollMs);
        if (woken == WAIT_OBJECT_0 + count - 1)
        {
            return true;
        }
        if (woken == WAIT_FAILED)
        {
            ReportFailure("the wait for the end of the parent process failed: error " + to_string(GetLastError()));
            Sleep(parentPollMs);
        }
    }
}

void
ParentWatch::Interrupt()
{
    handles_->interrupted = true;
    // Only to end the wait at once: the flag ends it within the period anyway.
    if (handles_->wake && !SetEvent(handles_->wake))
    {
        ReportFailure("the watch of the parent process could not be woken (error " + to_string(GetLastError()) +
                      "): it ends within a second");
    }
}
