// The host of the service tests: a plain Tavix host with no service code of its own. Its
// business function serves a ServiceTest::Probe and writes its proxy to Test.ProxyFile
// (default proxy.txt, relative to the working directory); then, as Test.Business says,
// returns, or blocks until a file named "release" appears in the working directory and then
// returns (block) or raises (throw). With a file named "retry" in the working directory, it
// calls Start once more after the first has returned, and writes what it returned to retry.txt.
// --Test.HostLogger=<file> installs a process logger of the host's own before Start, which
// appends each line to the file. --Test.BusyProcessor runs the process on one processor beside
// threads of its own that keep that processor busy, as on a loaded machine with one core, where
// the threads of a start wait for their turn.

#include <Probe.h>
#include <Tavix/Tavix.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <stdexcept>
#include <thread>

namespace
{

// Waits for a file, up to a bound: a test that has failed must not leave the host running.
bool
WaitForFile(const char* name, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end)
    {
        if (std::ifstream(name))
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class Probe : public ServiceTest::Probe
{
public:
    virtual std::string name(const Ice::Current&) { return "probe"; }
    virtual void hold(int milliseconds, const Ice::Current&)
    {
        std::ofstream("holding") << "holding\n";
        WaitForFile("finish", std::chrono::milliseconds(milliseconds));
    }
    virtual bool stop(const Ice::Current&) { return Tavix::Stop(); }
};

class FileLogger : public Ice::Logger
{
public:
    explicit FileLogger(const std::string& path) : path_(path) {}
    virtual void print(const std::string& message) { Write(message); }
    virtual void trace(const std::string& category, const std::string& message) { Write(category + ": " + message); }
    virtual void warning(const std::string& message) { Write("warning: " + message); }
    virtual void error(const std::string& message) { Write("error: " + message); }
    virtual std::string getPrefix() { return std::string(); }
    virtual Ice::LoggerPtr cloneWithPrefix(const std::string&) { return this; }

private:
    void Write(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::ofstream(path_, std::ios::app) << line << "\n";
    }
    const std::string path_;
    std::mutex mutex_;
};

void
business()
{
    Tavix::TavixApplication* const app = Tavix::Instance();
    const Ice::ObjectPrx proxy = app->AddServantAndGetProxy(new Probe, "Probe", "probe", "");
    std::string file = app->GetProperty("Test.ProxyFile");
    file = file.empty() ? "proxy.txt" : file;
    // Written whole, then renamed: the test reads it as soon as it exists.
    {
        std::ofstream out(file + ".tmp");
        out << proxy << "\n";
    }
    std::remove(file.c_str());
    std::rename((file + ".tmp").c_str(), file.c_str());

    const std::string mode = app->GetProperty("Test.Business");
    if (mode == "block" || mode == "throw")
    {
        WaitForFile("release", std::chrono::seconds(120));
    }
    if (mode == "throw")
    {
        throw std::runtime_error("the business function fails, as the test asked");
    }
}

}

int
main(int argc, char* argv[])
{
    try
    {
        const std::string hostLogger = "--Test.HostLogger=";
        for (int i = 1; i < argc; ++i)
        {
            if (std::string(argv[i]).compare(0, hostLogger.size(), hostLogger) == 0)
            {
                Ice::setProcessLogger(new FileLogger(argv[i] + hostLogger.size()));
            }
            if (std::string(argv[i]) == "--Test.BusyProcessor")
            {
                DWORD_PTR mine = 0;
                DWORD_PTR system = 0;
                if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) ||
                    !SetProcessAffinityMask(GetCurrentProcess(), mine & (~mine + 1)))
                {
                    std::fprintf(stderr, "the process could not be kept to one processor: error %lu\n", GetLastError());
                    return 1;
                }
                // They spin until the process ends.
                for (int k = 0; k < 3; ++k)
                {
                    std::thread([] {
                        for (volatile unsigned long n = 0;; n = n + 1)
                        {
                        }
                    }).detach();
                }
            }
        }
        Tavix::CreateApplication(argc, argv, nullptr);
        const bool started = Tavix::Start(business);
        if (std::ifstream("retry"))
        {
            Tavix::CreateApplication(argc, argv, nullptr);
            const bool again = Tavix::Start(business);
            std::ofstream("retry.txt") << "retry=" << again << "\n";
        }
        return started ? 0 : 1;
    }
    catch (const std::exception& ex)
    {
        std::fprintf(stderr, "%s\n", ex.what());
        return 1;
    }
}
