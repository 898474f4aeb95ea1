// A host that passes an empty configFile: all of its configuration comes from the file
// that IceGrid's node names with --Ice.Config, so it needs no app.cfg beside it.

#include "HelloI.h"

#include <Tavix/Tavix.h>

namespace
{

void
business()
{
    // Promptly: IceGrid counts the server active once this adapter has registered.
    Tavix::Instance()->AddServant(new HelloI, "Hello", "hello", "");
}

}

int
main(int argc, char* argv[])
{
    char noConfigFile[] = "";
    Tavix::CreateApplication(argc, argv, noConfigFile);
    return Tavix::Start(business) ? 0 : 1;
}
