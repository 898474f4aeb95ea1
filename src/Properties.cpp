//
// Properties and proxies: straight to the communicator of the current run.
//

#include "TavixApplicationImpl.h"

using namespace std;
using namespace Tavix;

bool
TavixApplicationImpl::IsRunning()
{
    return Communicator() != 0;
}

string
TavixApplicationImpl::GetProperty(const string& key)
{
    const Ice::CommunicatorPtr communicator = Communicator();
    if (!communicator)
    {
        return string();
    }
    return communicator->getProperties()->getProperty(key);
}

void
TavixApplicationImpl::SetProperty(const string& key, const string& value)
{
    const Ice::CommunicatorPtr communicator = Communicator();
    if (communicator)
    {
        communicator->getProperties()->setProperty(key, value);
    }
}

Ice::ObjectPrx
TavixApplicationImpl::GetProxy(const string& text, int mode)
{
    if (!IsRunning())
    {
        return 0;
    }
    // Taken once more: the run may have ended since the test.
    const Ice::CommunicatorPtr communicator = Communicator();
    if (!communicator)
    {
        return 0;
    }
    return mode != 0 ? communicator->stringToProxy(text) : communicator->propertyToProxy(text);
}
