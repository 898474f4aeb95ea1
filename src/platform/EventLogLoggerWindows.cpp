//
// Reports to the Event Log. The texts are narrow: Ice's own in UTF-8 or plain ASCII, the
// kernel's milestones in GBK; each is read as the first of those it is valid in.
//

#include "platform/EventLogLogger.h"

using namespace std;
using namespace Tavix;

namespace
{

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
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
    {
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    }
    return wide;
}

}

Platform::EventLogLogger::EventLogLogger(const wstring& source, const string& prefix) :
    sourceName_(source),
    prefix_(prefix),
    source_(RegisterEventSourceW(nullptr, source.c_str()))
{
}

Platform::EventLogLogger::~EventLogLogger()
{
    if (source_)
    {
        DeregisterEventSource(source_);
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

Ice::LoggerPtr
Platform::EventLogLogger::cloneWithPrefix(const string& prefix)
{
    return new EventLogLogger(sourceName_, prefix);
}

void
Platform::EventLogLogger::Report(WORD type, const string& text)
{
    if (!source_)
    {
        return; // nowhere to log: a service's stderr goes nowhere either
    }
    const wstring wide = Wide(prefix_.empty() ? text : prefix_ + ": " + text);
    const wchar_t* strings[] = {wide.c_str()};
    const DWORD id = type == EVENTLOG_ERROR_TYPE     ? ErrorEvent
                     : type == EVENTLOG_WARNING_TYPE ? WarningEvent
                                                     : InformationEvent;
    ReportEventW(source_, type, 0, id, nullptr, 1, 0, strings, nullptr);
}
