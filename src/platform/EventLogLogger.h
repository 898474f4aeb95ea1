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

class EventLogLogger : public Ice::Logger
{
public:
    EventLogLogger(const std::wstring& source, const std::string& prefix);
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
    const HANDLE source_;
};

}
}

#endif
