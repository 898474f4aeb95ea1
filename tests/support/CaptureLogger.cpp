/*
 * Collects what the process logs through Ice in one mutex-guarded list that tests can read while
 * other threads still log. Add appends an entry and wakes waiters; Prints, Errors and Count work
 * on a copied snapshot, while WaitFor scans the live list under the lock.
 */
#include "CaptureLogger.h"

#include "Milestones.h"

using namespace std;

namespace TavixTest
{

namespace Gbk
{
const string KernelStarted = Milestones::KernelStarted;
const string KernelExiting = Milestones::KernelExiting;
const string BusinessStarting = Milestones::BusinessStarting;
const string BusinessFinished = Milestones::BusinessFinished;
const string NoBusinessCode = Milestones::NoBusinessCode;
const string ResourcesReleased = Milestones::ResourcesReleased;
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
    // The loop walks a copy, so the lock is free meanwhile and entries added after the copy are
    // not seen.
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
        // The comparison adds 1 or 0: with prints a, b, a, counting a gives 2.
        n += p == printed;
    }
    return n;
}

bool
CaptureLogger::WaitFor(const string& printed, chrono::milliseconds timeout) const
{
    unique_lock<mutex> lock(mutex_);
    // Each check scans from the first entry, so a line printed before the call succeeds at once; a
    // timeout returns the result of a last scan.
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
    // A later install leaves earlier loggers valid, each with its own entries.
    kept->push_back(logger);
    Ice::setProcessLogger(logger);
    return logger;
}
}
