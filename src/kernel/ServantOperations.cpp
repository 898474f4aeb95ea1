//
// The operations that register servants in the adapter registry.
//

#include "kernel/ServantOperations.h"

#include "support/ScopeExit.h"

#include <cerrno>
#include <vector>

using namespace std;
using namespace Tavix;

typedef CommunicatorGate::Use CommunicatorUse;

namespace
{

// The ports of an endpoint list, as Ice parses it; none for a list Ice does not take.
vector<int>
PortsOf(Ice::Communicator* communicator, const string& endpoints)
{
    vector<int> ports;
    try
    {
        for (const Ice::EndpointPtr& e : communicator->stringToProxy("x:" + endpoints)->ice_getEndpoints())
        {
            if (const Ice::IPEndpointInfoPtr info = Ice::IPEndpointInfoPtr::dynamicCast(e->getInfo()))
            {
                ports.push_back(info->port);
            }
        }
    }
    catch (const Ice::LocalException&)
    {
    }
    return ports;
}

}

ServantOperations::ServantOperations(CommunicatorGate& gate, AdapterRegistry& adapters, Activated activated) :
    gate_(gate),
    adapters_(adapters),
    activated_(std::move(activated))
{
}

void
ServantOperations::ReservePort(int port, const string& setting)
{
    reservedPort_ = port;
    reservedBy_ = setting;
}

void
ServantOperations::RefuseReservedPort(Ice::Communicator* communicator, const string& name, const string& endpoints,
                                      const Ice::SocketException& ex) const
{
    if (reservedPort_ <= 0 || ex.error != EADDRINUSE)
    {
        return;
    }
    const string listed =
        endpoints.empty() ? communicator->getProperties()->getProperty(name + ".Endpoints") : endpoints;
    for (const int port : PortsOf(communicator, listed))
    {
        if (port == reservedPort_)
        {
            // A conflict of two settings, not a failure of the network: say which they are.
            throw Ice::InitializationException(__FILE__, __LINE__,
                                               "adapter " + name + " cannot listen on port " + to_string(port) +
                                                   ": it is the port of " + reservedBy_);
        }
    }
}

Ice::ObjectAdapterPtr
ServantOperations::CreateAdapter(const string& name, const string& endpoints, const Ice::ObjectPtr& servant,
                                 const string& identity, bool& added)
{
    added = false;
    if (Ice::ObjectAdapterPtr found = adapters_.Claim(name))
    {
        return found;
    }
    bool published = false;
    ScopeExit release([&] {
        if (!published)
        {
            adapters_.Abandon(name);
        }
    });

    Ice::ObjectAdapterPtr adapter;
    {
        CommunicatorUse communicator(gate_);
        if (!communicator)
        {
            return 0; // the run ended meanwhile
        }
        try
        {
            adapter = endpoints.empty() ? communicator->createObjectAdapter(name)
                                        : communicator->createObjectAdapterWithEndpoints(name, endpoints);
        }
        catch (const Ice::SocketException& ex)
        {
            RefuseReservedPort(communicator.get(), name, endpoints, ex);
            throw;
        }
        // The servant goes in before activation, which may register the adapter with a
        // locator that sends calls at once. What Ice refuses here (an identity that does not
        // parse, a null servant: Ice raises IllegalServantException rather than storing a
        // null that its dispatch would follow) it refuses again once the adapter is active
        // and stored: the caller gets it from there, as from any later call.
        try
        {
            adapter->add(servant, Ice::stringToIdentity(identity));
            added = true;
        }
        catch (const Ice::LocalException&)
        {
        }
    }
    // Activation may wait on a locator: outside the use, so the end of the run does not wait
    // for it; Ice fails it cleanly if the communicator goes meanwhile.
    try
    {
        adapter->activate();
    }
    catch (...)
    {
        // Left alive, the adapter would keep its name (and its port) in the communicator
        // and every retry would fail; destroying it lets a later call try again.
        added = false;
        adapter->destroy();
        throw;
    }
    adapters_.Publish(name, adapter);
    published = true;
    activated_(name, adapter);
    return adapter;
}

bool
ServantOperations::AddServant(const Ice::ObjectPtr& servant, const string& adapterName, const string& identity,
                              const string& endpoints)
{
    if (!gate_.IsOpen())
    {
        return false;
    }
    CommunicatorUse communicator(gate_);
    if (!communicator)
    {
        return false; // the run ended meanwhile
    }
    Ice::ObjectAdapter* adapter = adapters_.Find(adapterName);
    Ice::ObjectAdapterPtr created; // holds a new adapter until it is used
    if (!adapter)
    {
        communicator.Leave();
        bool added = false;
        created = CreateAdapter(adapterName, endpoints, servant, identity, added);
        if (!created || !communicator.Enter())
        {
            return false;
        }
        if (added)
        {
            return true;
        }
        adapter = created.get();
    }
    const Ice::Identity id = Ice::stringToIdentity(identity);
    // Adding first and letting Ice refuse a known identity costs one lookup in the adapter's
    // map instead of two, and is atomic against an overlapping call for the same identity.
    // (A null servant for a known identity changes nothing, as Ice would refuse it first.)
    if (!servant && adapter->find(id))
    {
        return true;
    }
    try
    {
        adapter->add(servant, id);
    }
    catch (const Ice::AlreadyRegisteredException&)
    {
        // The identity has a servant already, from an earlier or an overlapping call: it stays.
    }
    return true;
}

Ice::ObjectPrx
ServantOperations::AddServantAndGetProxy(const Ice::ObjectPtr& servant, const string& adapterName,
                                         const string& identity, const string& endpoints)
{
    if (!AddServant(servant, adapterName, identity, endpoints))
    {
        return 0;
    }
    CommunicatorUse communicator(gate_);
    Ice::ObjectAdapter* const adapter = communicator ? adapters_.Find(adapterName) : nullptr;
    if (!adapter)
    {
        return 0;
    }
    return adapter->createDirectProxy(Ice::stringToIdentity(identity));
}

bool
ServantOperations::HasServant(const string& adapterName, const string& identity)
{
    CommunicatorUse communicator(gate_);
    Ice::ObjectAdapter* const adapter = communicator ? adapters_.Find(adapterName) : nullptr;
    if (!adapter)
    {
        return false;
    }
    return adapter->find(Ice::stringToIdentity(identity)) != 0;
}
