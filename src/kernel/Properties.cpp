//
// Properties and proxies: straight to the communicator of the current run.
//

#include "kernel/TavixApplicationImpl.h"

using namespace std;
using namespace Tavix;

string
TavixApplicationImpl::GetProperty(const string& key)
{
    CommunicatorUse communicator(gate_);
    if (!communicator)
    {
        return string();
    }
    return properties_->getProperty(key);
}

void
TavixApplicationImpl::SetProperty(const string& key, const string& value)
{
    CommunicatorUse communicator(gate_);
    if (communicator)
    {
        properties_->setProperty(key, value);
    }
}

Ice::ObjectPrx
TavixApplicationImpl::GetProxy(const string& text, int mode)
{
    if (!IsRunning())
    {
        return 0;
    }
    // The run may have ended since the test.
    CommunicatorUse communicator(gate_);
    if (!communicator)
    {
        return 0;
    }
    return mode != 0 ? communicator->stringToProxy(text) : communicator->propertyToProxy(text);
}
