// A host serving the Watched service on the adapter "Watched" at a port from the OS on
// 127.0.0.1, and beside it "any", a servant that answers every operation name. Prints
// "serving <proxy>" once the servants are in. SIGUSR1
// releases every held call, so a test can hold the dispatch threads through a shutdown. With
// WATCHED_READY_WHEN=<file> in its environment, the business function returns (and the run is
// ready) only once that file exists, for at most 60 s; with WATCHED_ANY_ADAPTERS=n, n more
// adapters serve such a servant, each printed as "any <proxy>" before the serving line.

#include "WatchedService.h"

#include <Tavix/Tavix.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>
#include <pthread.h>

namespace
{

TavixTest::WatchedServicePtr service = new TavixTest::WatchedService;

// Answers every operation with no result, as a servant that forwards calls would.
class AnyOperation : public Ice::Blobject
{
public:
    virtual bool ice_invoke(const std::vector<Ice::Byte>&, std::vector<Ice::Byte>& out, const Ice::Current& current)
    {
        Ice::OutputStream stream(current.adapter->getCommunicator());
        stream.startEncapsulation();
        stream.endEncapsulation();
        stream.finished(out);
        return true;
    }
};

void
Business()
{
    const Ice::ObjectPrx proxy =
        Tavix::Instance()->AddServantAndGetProxy(service, "Watched", "service", "tcp -h 127.0.0.1 -p 0");
    Tavix::Instance()->AddServant(new AnyOperation, "Watched", "any", "tcp -h 127.0.0.1 -p 0");
    // WATCHED_ANY_ADAPTERS=n: n more adapters Any1...Anyn with such a servant each, for a test
    // that needs more series than one adapter may have.
    const char* more = std::getenv("WATCHED_ANY_ADAPTERS");
    for (int i = 1; more && i <= std::atoi(more); ++i)
    {
        const Ice::ObjectPrx any = Tavix::Instance()->AddServantAndGetProxy(new AnyOperation, "Any" + std::to_string(i),
                                                                            "any", "tcp -h 127.0.0.1 -p 0");
        std::cout << "any " << any->ice_toString() << std::endl;
    }
    std::cout << (proxy ? "serving " + proxy->ice_toString() : std::string("not serving")) << std::endl;
    if (const char* gate = std::getenv("WATCHED_READY_WHEN"))
    {
        for (int i = 0; i < 1200 && !std::ifstream(gate); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

}

int
main(int argc, char* argv[])
{
    // SIGUSR1 is blocked before any thread exists, so that only the waiting thread takes it;
    // that thread, made before Start, blocks the kernel's signals too (Ice's handler takes them).
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t kernels;
    sigemptyset(&kernels);
    sigaddset(&kernels, SIGINT);
    sigaddset(&kernels, SIGTERM);
    sigaddset(&kernels, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    pthread_sigmask(SIG_BLOCK, &kernels, nullptr);
    std::thread releaser([usr1] {
        int signal = 0;
        sigwait(&usr1, &signal);
        service->Release();
    });
    pthread_sigmask(SIG_UNBLOCK, &kernels, nullptr);
    releaser.detach();

    char noFile[] = "";
    Tavix::CreateApplication(argc, argv, noFile);
    return Tavix::Start(Business) ? 0 : 1;
}
