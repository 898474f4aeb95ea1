#include "CaptureLogger.h"

using namespace std;

namespace TavixTest
{

namespace Gbk
{
// Written out from the byte tables rather than shared with the library, so a wrong byte
// in either place shows.
const string KernelStarted = "\xC4\xDA\xBA\xCB\xC6\xF4\xB6\xAF\xCD\xEA\xB1\xCF";
const string KernelExiting = "\xC4\xDA\xBA\xCB\xCD\xCB\xB3\xF6";
const string BusinessStarting = "\xD6\xB4\xD0\xD0\xD2\xB5\xCE\xF1\xB4\xFA\xC2\xEB";
const string BusinessFinished = "\xD2\xB5\xCE\xF1\xB4\xFA\xC2\xEB\xD6\xB4\xD0\xD0\xCD\xEA\xB1\xCF";
const string NoBusinessCode = "\xCE\xB4\xD6\xB8\xB6\xA8\xD2\xB5\xCE\xF1\xB4\xFA\xC2\xEB";
const string ResourcesReleased = "\xCA\xCD\xB7\xC5\xC4\xDA\xB2\xBF\xD7\xCA\xD4\xB4\xCD\xEA\xB1\xCF";
}

void
CaptureLogger::Add(LogEntry::Kind kind, const string& text)
{
    {
        lock_guard<mutex> lock(mutex_);
        entries_.push_back(LogEntry{kind, text});
    }
    changed_.notify_all();
}

vector<LogEntry>
CaptureLogger::Entries() const
{
    lock_guard<mutex> lock(mutex_);
    return entries_;
}

vector<string>
CaptureLogger::Prints() const
{
    vector<string> result;
    for (const LogEntry& e : Entries())
    {
        if (e.kind == LogEntry::Print)
        {
            result.push_back(e.text);
        }
    }
    return result;
}

string
CaptureLogger::Errors() const
{
    string result;
    for (const LogEntry& e : Entries())
    {
        if (e.kind == LogEntry::Error)
        {
            result += e.text + "\n";
        }
    }
    return result;
}

int
CaptureLogger::Count(const string& printed) const
{
    int n = 0;
    for (const string& p : Prints())
    {
        n += p == printed;
    }
    return n;
}

bool
CaptureLogger::WaitFor(const string& printed, chrono::milliseconds timeout) const
{
    unique_lock<mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (const LogEntry& e : entries_)
        {
            if (e.kind == LogEntry::Print && e.text == printed)
            {
                return true;
            }
        }
        return false;
    });
}

CaptureLoggerPtr
InstallCaptureLogger()
{
    CaptureLoggerPtr logger = new CaptureLogger;
    // Kept to the end of the process, and never destroyed: a business thread that outlives
    // the run may still log while the process exits, and cannot be joined.
    static vector<CaptureLoggerPtr>* const kept = new vector<CaptureLoggerPtr>;
    kept->push_back(logger);
    Ice::setProcessLogger(logger);
    return logger;
}
}
