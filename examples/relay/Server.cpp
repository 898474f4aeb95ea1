// A server that calls another server: the relay serves Demo::Relay and forwards each
// greeting to the Demo::Hello server that the Backend.Proxy property names. Start
// hello_server first; both take their configuration from the app.cfg beside them.

#include "RelayI.h"

#include <Tavix/Tavix.h>

#include <iostream>
#include <stdexcept>

namespace
{

void
business()
{
    Tavix::TavixApplication* app = Tavix::Instance();
    Demo::HelloPrx backend;
    try
    {
        backend = RelayI::Backend();
    }
    catch (const Demo::RelayError& ex)
    {
        // Refuse to start with a configuration that cannot work; the kernel logs this.
        throw std::runtime_error(ex.reason);
    }
    Ice::ObjectPrx proxy = app->AddServantAndGetProxy(new RelayI, "Relay", "relay", "");
    std::cout << "serving " << proxy << std::endl;
    std::cout << "backend " << backend << std::endl;
}

}

int
main(int argc, char* argv[])
{
    int status = 0;
    try
    {
        Tavix::CreateApplication(argc, argv, nullptr);
        if (!Tavix::Start(business))
        {
            std::cerr << argv[0] << ": the relay failed (see the message above): check that app.cfg is beside "
                      << "the executable, that the port in its Relay.Endpoints is free and that Backend.Proxy "
                      << "is a proxy such as hello:tcp -h 127.0.0.1 -p 10000" << std::endl;
            status = 1;
        }
    }
    catch (const std::exception& ex)
    {
        std::cerr << argv[0] << ": " << ex.what() << std::endl;
        status = 1;
    }
    return status;
}
