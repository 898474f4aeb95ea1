// The host of the service tests: a plain Tavix host with no service code of its own. Its
// business function serves a ServiceTest::Probe and writes its proxy to Test.ProxyFile
// (default proxy.txt, relative to the working directory); then, as Test.Business says,
// returns, or blocks until a file named "release" appears in the working directory and then
// returns (block) or raises (throw).

#include <Probe.h>
#include <Tavix/Tavix.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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
        Tavix::CreateApplication(argc, argv, nullptr);
        return Tavix::Start(business) ? 0 : 1;
    }
    catch (const std::exception& ex)
    {
        std::fprintf(stderr, "%s\n", ex.what());
        return 1;
    }
}
