// The grid test's server: the hello example's servant and adapter, with a slow operation and
// one that is not idempotent. It passes an empty configFile, so all of its configuration
// (endpoints, adapter id, replica group, locator, thread pool) comes from IceGrid's node.

#include <Worker.h>

#include <Tavix/Tavix.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{

class WorkerI : public GridTest::Worker
{
public:
    explicit WorkerI(const std::string& id) : id_(id), recorded_(0) {}

    virtual std::string sayHello(const std::string& name, const Ice::Current&) { return "Hello, " + name + "!"; }

    virtual Ice::Int add(Ice::Int a, Ice::Int b, const Ice::Current&) { return a + b; }

    virtual std::string where(const Ice::Current&) { return id_; }

    virtual std::string slow(Ice::Int ms, const Ice::Current&)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return id_;
    }

    virtual std::string record(Ice::Int ms, const Ice::Current&)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ++recorded_;
        return id_;
    }

    virtual Ice::Int recorded(const Ice::Current&) { return recorded_.load(); }

private:
    const std::string id_;
    std::atomic<Ice::Int> recorded_;
};

void
business()
{
    Tavix::TavixApplication* app = Tavix::Instance();
    // The node names each server in its generated configuration.
    app->AddServant(new WorkerI(app->GetProperty("Ice.Admin.ServerId")), "Hello", "hello", "");
}

}

int
main(int argc, char* argv[])
{
    char noConfigFile[] = "";
    Tavix::CreateApplication(argc, argv, noConfigFile);
    return Tavix::Start(business) ? 0 : 1;
}
