//
// The Windows Event Log as an Ice logger: what a service logs when no Ice.LogFile is set,
// under the service's name as the source. Errors are logged as errors, warnings as warnings,
// the rest as information.
//

#ifndef TAVIX_PLATFORM_EVENT_LOG_LOGGER_H
#define TAVIX_PLATFORM_EVENT_LOG_LOGGER_H

#include <Ice/Ice.h>

#include <windows.h>

#include <string>
#include <vector>

namespace Tavix
{
namespace Platform
{

// The events' IDs: the messages of EventMessages.mc, built into the library's DLL, which the
// install registers as the source's EventMessageFile. Each message is its event's own text.
enum EventId : DWORD
{
    InformationEvent = 1,
    WarningEvent = 2,
    ErrorEvent = 3,
};

// ReportEventW takes at most this many characters in one string.
const size_t eventStringLimit = 31839;

// A text as the strings of its events: itself when it fits, else parts of at most
// eventStringLimit characters, each led by a marker "[part i of n] " (a surrogate pair never
// split), so that a long stack trace reaches the Event Log whole.
std::vector<std::wstring> EventLogParts(const std::wstring& text);

// The Event Log's calls, and where a failure of theirs is said: Windows' own (Windows()), or
// a test's.
struct EventLogApi
{
    HANDLE (*registerSource)(const wchar_t* name);
    bool (*report)(HANDLE source, WORD type, DWORD id, const wchar_t* text);
    void (*deregister)(HANDLE source);
    void (*say)(const char* line);

    static const EventLogApi& Windows();
};

// An event source that could not be registered, or an event that could not be reported, is
// said once per process on stderr (the process logger may be this very logger).
class EventLogLogger : public Ice::Logger
{
public:
    EventLogLogger(const std::wstring& source, const std::string& prefix,
                   const EventLogApi& api = EventLogApi::Windows());
    virtual ~EventLogLogger();

    virtual void print(const std::string& message);
    virtual void trace(const std::string& category, const std::string& message);
    virtual void warning(const std::string& message);
    virtual void error(const std::string& message);
    virtual std::string getPrefix();
    virtual Ice::LoggerPtr cloneWithPrefix(const std::string& prefix);

private:
    void Report(WORD type, const std::string& text);

    const std::wstring sourceName_;
    const std::string prefix_;
    const EventLogApi& api_;
    const HANDLE source_;
};

}
}

#endif
