// A plain host for the install tests: --Tavix.Service.Install or --Tavix.Service.Uninstall
// make Start return without serving; a run that does serve stops at once, so that a command
// the library missed ends too, with status 3.

#include <Tavix/Tavix.h>

#include <cstdio>

namespace
{

bool served = false;

void
business()
{
    served = true;
    Tavix::Stop();
}

}

int
main(int argc, char* argv[])
{
    Tavix::CreateApplication(argc, argv, nullptr);
    const bool ok = Tavix::Start(business);
    if (served)
    {
        std::fprintf(stderr, "served instead of the command\n");
        return 3;
    }
    return ok ? 0 : 1;
}
