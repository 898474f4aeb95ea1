// Server B: the same servant on a bare Ice::Application, the baseline for server A.
// It shuts down on SIGTERM as A does and logs the same two exit milestones.

#include "EchoI.h"

#include <iostream>

namespace
{

// One print call on the process logger, as the library logs its own milestones.
void
Log(const char* text)
{
    Ice::Print out(Ice::getProcessLogger());
    out << text;
}

class Server : public Ice::Application
{
public:
    Server() : Ice::Application(Ice::HandleSignals) {}

    virtual int run(int, char*[])
    {
        shutdownOnInterrupt();
        const Ice::ObjectAdapterPtr adapter =
            communicator()->createObjectAdapterWithEndpoints("Bench", "tcp -h 127.0.0.1 -p 0");
        const Ice::Identity id = Ice::stringToIdentity("echo");
        adapter->add(new EchoI, id);
        adapter->activate();
        std::cout << "READY " << adapter->createDirectProxy(id) << std::endl;
        communicator()->waitForShutdown();
        Log("server exiting");
        return 0;
    }
};

}

int
main(int argc, char* argv[])
{
    Server app;
    const int status = app.main(argc, argv);
    Log("communicator destroyed");
    return status;
}
