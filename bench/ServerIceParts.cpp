// Server B with one or more of the things server A does before it serves, to weigh each
// one alone against B's start-up. Chosen at build time:
//   TAVIX_PART_LOGS    the two milestone lines A logs before the business code runs
//   TAVIX_PART_THREAD  the adapter is created and READY printed by a thread of its own,
//                      started where A's kernel starts it, while the main thread waits for
//                      the shutdown, as A's kernel does
//   TAVIX_PART_ANYWHERE  with TAVIX_PART_THREAD: the thread starts where the system puts it
//   TAVIX_PART_LINKED  the library is linked (and so loaded) but not used
//   TAVIX_PART_EMPTY   a library with one empty function is linked instead (bench_empty)
// It shuts down on SIGTERM as B does.

#include "EchoI.h"

#include <IceUtil/Thread.h>

#include <iostream>

#ifdef TAVIX_PART_LINKED
#    include <Tavix/Tavix.h>
#endif
#ifdef TAVIX_PART_EMPTY
void BenchEmpty(); // bench/EmptyLibrary.cpp
#endif
#if defined(TAVIX_PART_THREAD) && !defined(TAVIX_PART_ANYWHERE)
#    include "platform/ThreadPlacement.h"
typedef Tavix::Platform::ThreadPlacement Placement;
#else
// Where the system puts a new thread: a placement that does nothing.
struct Placement
{
    void Restore() const {}
};
#endif

namespace
{

void
Log(const char* text)
{
    Ice::Print out(Ice::getProcessLogger());
    out << text;
}

void
Serve(const Ice::CommunicatorPtr& communicator)
{
#ifdef TAVIX_PART_LOGS
    Log("\xD6\xB4\xD0\xD0\xD2\xB5\xCE\xF1\xB4\xFA\xC2\xEB"); // the same bytes as A's
#endif
    const Ice::ObjectAdapterPtr adapter =
        communicator->createObjectAdapterWithEndpoints("Bench", "tcp -h 127.0.0.1 -p 0");
    const Ice::Identity id = Ice::stringToIdentity("echo");
    adapter->add(new EchoI, id);
    adapter->activate();
    std::cout << "READY " << adapter->createDirectProxy(id) << std::endl;
}

class Business : public IceUtil::Thread
{
public:
    Business(const Ice::CommunicatorPtr& communicator, const Placement& placement) :
        communicator_(communicator),
        placement_(placement)
    {
    }

    virtual void run()
    {
        placement_.Restore();
        Serve(communicator_);
    }

private:
    const Ice::CommunicatorPtr communicator_;
    const Placement placement_;
};

class Server : public Ice::Application
{
public:
    Server() : Ice::Application(Ice::HandleSignals) {}

    virtual int run(int, char*[])
    {
        shutdownOnInterrupt();
#ifdef TAVIX_PART_LOGS
        Log("\xC4\xDA\xBA\xCB\xC6\xF4\xB6\xAF\xCD\xEA\xB1\xCF");
#endif
#ifdef TAVIX_PART_THREAD
        const Placement placement;
        const IceUtil::ThreadPtr business = new Business(communicator(), placement);
        business->start(0).detach();
        placement.Restore();
#else
        Serve(communicator());
#endif
        communicator()->waitForShutdown();
        Log("server exiting");
        return 0;
    }
};

}

int
main(int argc, char* argv[])
{
    // Never true: a reference to the library, so the linker keeps it as a dependency.
    if (argc < 0)
    {
#ifdef TAVIX_PART_LINKED
        Tavix::Instance();
#endif
#ifdef TAVIX_PART_EMPTY
        BenchEmpty();
#endif
    }
    Server app;
    const int status = app.main(argc, argv);
    Log("communicator destroyed");
    return status;
}
