//
// Reports to the Event Log. The texts are narrow: Ice's own in UTF-8 or plain ASCII, the
// kernel's milestones in GBK; each is read as the first of those it is valid in.
//

#include "platform/EventLogLogger.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace std;
using namespace Tavix;

namespace
{

// Turns Ice logger calls into Windows events. print, trace, warning and error all meet in Report,
// which puts the prefix in front, widens the text, cuts it into parts that fit one event string
// and reports each part. System calls go through an EventLogApi table taken at construction. The
// flag below is shared by every logger in the process, so a failure to register also silences a
// later message about a failed report.
atomic<bool> failureSaid{false};

void
SayFailureOnce(const Platform::EventLogApi& api, const char* what, DWORD error)
{
    if (!failureSaid.exchange(true))
    {
        const string line = string("Tavix: ") + what + " failed (error " + to_string(error) +
                            "): events of this service may be missing from the Event Log";
        api.say(line.c_str());
    }
}

HANDLE
RegisterSource(const wchar_t* name)
{
    return RegisterEventSourceW(nullptr, name);
}

bool
ReportOne(HANDLE source, WORD type, DWORD id, const wchar_t* text)
{
    const wchar_t* strings[] = {text};
    return ReportEventW(source, type, 0, id, nullptr, 1, 0, strings, nullptr) != 0;
}

void
Deregister(HANDLE source)
{
    DeregisterEventSource(source);
}

void
SayOnStderr(const char* line)
{
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
}

// MB_ERR_INVALID_CHARS makes a strict code page return 0 for text it cannot hold, which moves the
// loop on. UTF-8 goes first because its multibyte sequences can often pass as code page 936 too.
// Empty text gives 0 everywhere and comes out as an empty string.
wstring
Wide(const string& text)
{
    static const UINT codePages[] = {CP_UTF8, 936};
    for (const UINT codePage : codePages)
    {
        const int n =
            MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (n > 0)
        {
            wstring wide(static_cast<size_t>(n), L'\0');
            MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
            return wide;
        }
    }
    // Last resort, without the strict flag: bytes that fit neither code page are still logged, if
    // imperfectly.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
    {
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    }
    return wide;
}

}

const Platform::EventLogApi&
Platform::EventLogApi::Windows()
{
    static const EventLogApi api = {&RegisterSource, &ReportOne, &Deregister, &SayOnStderr};
    return api;
}

Platform::EventLogLogger::EventLogLogger(const wstring& source, const string& prefix, const EventLogApi& api) :
    sourceName_(source),
    prefix_(prefix),
    api_(api),
    source_(api.registerSource(source.c_str()))
{
    if (!source_)
    {
        // GetLastError is evaluated as an argument, before SayFailureOnce builds its string, so
        // nothing there can overwrite the code.
        SayFailureOnce(api_, "RegisterEventSourceW", GetLastError());
    }
}

Platform::EventLogLogger::~EventLogLogger()
{
    if (source_)
    {
        api_.deregister(source_);
    }
}

void
Platform::EventLogLogger::print(const string& message)
{
    Report(EVENTLOG_INFORMATION_TYPE, message);
}

void
Platform::EventLogLogger::trace(const string& category, const string& message)
{
    Report(EVENTLOG_INFORMATION_TYPE, category + ": " + message);
}

void
Platform::EventLogLogger::warning(const string& message)
{
    Report(EVENTLOG_WARNING_TYPE, message);
}

void
Platform::EventLogLogger::error(const string& message)
{
    Report(EVENTLOG_ERROR_TYPE, message);
}

string
Platform::EventLogLogger::getPrefix()
{
    return prefix_;
}

// The clone registers the source again and owns that handle, so either logger can be destroyed
// without closing the other's.
Ice::LoggerPtr
Platform::EventLogLogger::cloneWithPrefix(const string& prefix)
{
    return new EventLogLogger(sourceName_, prefix, api_);
}

void
Platform::EventLogLogger::Report(WORD type, const string& text)
{
    if (!source_)
    {
        return; // nowhere to log: a service's stderr goes nowhere either
    }
    const DWORD id = type == EVENTLOG_ERROR_TYPE     ? ErrorEvent
                     : type == EVENTLOG_WARNING_TYPE ? WarningEvent
                                                     : InformationEvent;
    // The prefix is joined before the cut, so only the first part carries it. A part that fails
    // does not stop the ones after it.
    for (const wstring& part : EventLogParts(Wide(prefix_.empty() ? text : prefix_ + ": " + text)))
    {
        if (!api_.report(source_, type, id, part.c_str()))
        {
            SayFailureOnce(api_, "ReportEventW", GetLastError());
        }
    }
}

vector<wstring>
Platform::EventLogParts(const wstring& text)
{
    if (text.size() <= eventStringLimit)
    {
        return {text};
    }
    // Room for the longest marker: "[part 99999 of 99999] ".
    const size_t room = eventStringLimit - 24;
    vector<wstring> pieces;
    for (size_t at = 0; at < text.size();)
    {
        // A text one unit over the limit is room + 25 units long and gives pieces of room and 25,
        // unless a surrogate pair sits on the cut. The n > 1 test below keeps each step at least
        // one unit long, so the loop ends.
        size_t n = min(room, text.size() - at);
        if (at + n < text.size() && n > 1 && text[at + n - 1] >= 0xD800 && text[at + n - 1] <= 0xDBFF)
        {
            --n; // a high surrogate stays with its low one
        }
        pieces.push_back(text.substr(at, n));
        at += n;
    }
    vector<wstring> parts;
    // The total is known only once the cutting is done, hence a second pass to add the markers.
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        parts.push_back(L"[part " + to_wstring(i + 1) + L" of " + to_wstring(pieces.size()) + L"] " + pieces[i]);
    }
    return parts;
}
