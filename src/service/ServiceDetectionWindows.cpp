//
// The process's parent and session, read from Windows.
//

#include "service/ServiceDetection.h"

#include "support/ScopeExit.h"

#include <tlhelp32.h>

using namespace std;
using namespace Tavix;

namespace
{

// Decides whether the SCM started this process from three facts: the parent's executable name, the
// session and the presence of Wine. The StartedBySCM without parameters gathers them and hands
// them to the other, which holds the rule and asks Windows nothing. What cannot be read counts
// against a service: without a snapshot or an entry for the parent the name is empty, which is not
// services.exe.
wstring
ParentExe()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
    {
        return wstring();
    }
    ScopeExit close([snapshot] { CloseHandle(snapshot); });
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !parent; more = Process32NextW(snapshot, &entry))
    {
        if (entry.th32ProcessID == self)
        {
            parent = entry.th32ParentProcessID;
        }
    }
    // Searched again from the start, since the parent's entry may come before this process's own.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && parent; more = Process32NextW(snapshot, &entry))
    {
        if (entry.th32ProcessID == parent)
        {
            return entry.szExeFile;
        }
    }
    return wstring();
}

bool
UnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function; Windows' own does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}

bool
Platform::StartedBySCM(const wstring& parentExe, DWORD session, bool wine)
{
    return _wcsicmp(parentExe.c_str(), L"services.exe") == 0 && (session == 0 || wine);
}

bool
Platform::StartedBySCM()
{
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
    {
        return false;
    }
    return StartedBySCM(ParentExe(), session, UnderWine());
}
