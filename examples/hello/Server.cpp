// A complete server: the host hands its command line to the library and starts the kernel.
// Configuration comes from app.cfg beside the executable; Ctrl+C or SIGTERM stops it.

#include "HelloI.h"

#include <Tavix/Tavix.h>

#include <iostream>

namespace
{

void
business()
{
    Tavix::TavixApplication* app = Tavix::Instance();
    // Empty endpoints: the adapter takes Hello.Endpoints (and the rest) from app.cfg.
    Ice::ObjectPrx proxy = app->AddServantAndGetProxy(new HelloI, "Hello", "hello", "");
    std::cout << "serving " << proxy << std::endl;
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
            std::cerr << argv[0] << ": the server failed (see the message above): check that app.cfg is beside "
                      << "the executable and that the port in its Hello.Endpoints is free" << std::endl;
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
