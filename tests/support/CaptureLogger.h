// A process logger that keeps every line, so tests can check the kernel's output byte for byte.

#ifndef TAVIX_TEST_CAPTURE_LOGGER_H
#define TAVIX_TEST_CAPTURE_LOGGER_H

#include <Ice/Ice.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace TavixTest
{

struct LogEntry
{
    enum Kind
    {
        Print,
        Trace,
        Warning,
        Error
    };
    Kind kind;
    std::string text;
};

class CaptureLogger : public Ice::Logger
{
public:
    virtual void print(const std::string& message) { Add(LogEntry::Print, message); }
    virtual void trace(const std::string& category, const std::string& message)
    {
        Add(LogEntry::Trace, category + ": " + message);
    }
    virtual void warning(const std::string& message) { Add(LogEntry::Warning, message); }
    virtual void error(const std::string& message) { Add(LogEntry::Error, message); }
    virtual std::string getPrefix() { return std::string(); }
    virtual Ice::LoggerPtr cloneWithPrefix(const std::string&) { return this; }

    std::vector<LogEntry> Entries() const;
    // The texts of the print calls, in order.
    std::vector<std::string> Prints() const;
    // All error texts joined, for substring checks.
    std::string Errors() const;
    int Count(const std::string& printed) const;
    // Waits until a print call with exactly this text has been seen.
    bool WaitFor(const std::string& printed, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    void Add(LogEntry::Kind kind, const std::string& text);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LogEntry> entries_;
};
typedef IceUtil::Handle<CaptureLogger> CaptureLoggerPtr;

// Installs a fresh capture logger as Ice's process logger.
CaptureLoggerPtr InstallCaptureLogger();

// The kernel's six milestones, GBK bytes.
namespace Gbk
{
extern const std::string KernelStarted;
extern const std::string KernelExiting;
extern const std::string BusinessStarting;
extern const std::string BusinessFinished;
extern const std::string NoBusinessCode;
extern const std::string ResourcesReleased;
}

}

#endif
