// The process logger from docs/deploy.md in a host: the kernel's milestones must land in
// the host's file, and nothing of the run on stderr.
// Usage: file_logger_host <log file>

#include <Tavix/Tavix.h>

#include "Milestones.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>

namespace
{

// Writes every message of the process logger, the kernel's milestones included, to a file.
class FileLogger : public Ice::Logger
{
public:
    // Opens for appending, so an earlier log would be kept: main removes the file first.
    explicit FileLogger(const std::string& path) : out_(path.c_str(), std::ios::app) {}

    virtual void print(const std::string& message) { Write(message); }
    virtual void trace(const std::string& category, const std::string& message) { Write(category + ": " + message); }
    virtual void warning(const std::string& message) { Write("warning: " + message); }
    virtual void error(const std::string& message) { Write("error: " + message); }
    virtual std::string getPrefix() { return ""; }
    // The prefix is dropped and the clone is this same object, so clones share one stream and one
    // mutex.
    virtual Ice::LoggerPtr cloneWithPrefix(const std::string&) { return this; }

private:
    void Write(const std::string& line)
    {
        // Messages can come from several threads; the lock keeps their lines whole. std::endl
        // flushes each line, so main can read the file while this stream is still open.
        std::lock_guard<std::mutex> lock(mutex_);
        out_ << line << std::endl;
    }

    std::mutex mutex_;
    std::ofstream out_;
};

void
business()
{
    Tavix::Stop();
}

}

int
main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <log file>" << std::endl;
        return 2;
    }
    const std::string path = argv[1];
    // Milestones left from an earlier run would hide ones that this run did not log. A failure is
    // ignored, since the file need not exist.
    std::remove(path.c_str());
    // Set before the application is created, so that the run's messages find this logger in place.
    Ice::setProcessLogger(new FileLogger(path));
    char noConfigFile[] = "";
    char* args[] = {argv[0], nullptr};
    Tavix::CreateApplication(1, args, noConfigFile);
    if (!Tavix::Start(business))
    {
        std::cerr << "the run failed" << std::endl;
        return 1;
    }

    std::ifstream in(path.c_str(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* const* const milestones = TavixTest::Milestones::All;
    int missing = 0;
    // The size is taken from the array itself, since milestones is only a pointer.
    for (std::size_t i = 0; i < sizeof TavixTest::Milestones::All / sizeof *TavixTest::Milestones::All; ++i)
    {
        if (log.find(milestones[i]) == std::string::npos)
        {
            std::cerr << "missing from " << path << ": milestone " << i << " of the list above" << std::endl;
            ++missing;
        }
    }
    return missing == 0 ? 0 : 1;
}
