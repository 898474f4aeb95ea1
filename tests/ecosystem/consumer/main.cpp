// A host built against an installed Tavix: serves one object on a port of the OS's
// choosing, calls it over the network, and stops. Exit status 0 when all of that worked.

#include <Tavix/Tavix.h>

#include <iostream>

namespace
{

bool pinged = false;

// Ice::Object answers ice_ping by itself: no Slice needed here.
class Pingable : public Ice::Object
{
};

void
business()
{
    Tavix::TavixApplication* app = Tavix::Instance();
    try
    {
        const Ice::ObjectPrx proxy =
            app->AddServantAndGetProxy(new Pingable, "Consumer", "consumer", "tcp -h 127.0.0.1 -p 0");
        proxy->ice_ping();
        pinged = true;
        // The packaging test checks both forms of the installed header's version.
        std::cout << "tavix " << TAVIX_VERSION_MAJOR << "." << TAVIX_VERSION_MINOR << "." << TAVIX_VERSION_PATCH << " ("
                  << TAVIX_VERSION << ") served " << proxy << std::endl;
    }
    catch (const Ice::Exception& ex)
    {
        std::cerr << "consumer: " << ex << std::endl;
    }
    Tavix::Stop();
}

}

int
main(int argc, char* argv[])
{
    char noConfigFile[] = "";
    Tavix::CreateApplication(argc, argv, noConfigFile);
    return Tavix::Start(business) && pinged ? 0 : 1;
}
