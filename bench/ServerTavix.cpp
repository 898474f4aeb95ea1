// Server A: the servant hosted through the library, registered from business code.
// Ice options come from the command line; READY <proxy> on stdout says it is serving.

#include "EchoI.h"

#include <Tavix/Tavix.h>

#include <iostream>

namespace
{

char noConfigFile[] = "";

void
business()
{
    Tavix::TavixApplication* app = Tavix::Instance();
    // Port 0: the OS picks a free port, so parallel runs never collide.
    const Ice::ObjectPrx proxy = app->AddServantAndGetProxy(new EchoI, "Bench", "echo", "tcp -h 127.0.0.1 -p 0");
    std::cout << "READY " << proxy << std::endl;
}

}

int
main(int argc, char* argv[])
{
    Tavix::CreateApplication(argc, argv, noConfigFile);
    return Tavix::Start(business) ? 0 : 1;
}
