//
// The adapter registry, and the operations that register servants in it.
//
// Operations hold a CommunicatorUse while they call Ice (not while an adapter activates).
// The run clears the registry only after the last use has ended, so an adapter found
// under a use stays alive without a handle of its own.
//

#include "TavixApplicationImpl.h"

#include "ScopeExit.h"

using namespace std;
using namespace Tavix;

void
AdapterRegistry::Open()
{
    Map dropped;
    lock_guard<mutex> lock(mutex_);
    dropped.swap(adapters_);
    closed_ = false;
}

AdapterRegistry::Map
AdapterRegistry::Close()
{
    Map dropped;
    lock_guard<mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(adapters_);
    return dropped;
}

Ice::ObjectAdapter*
AdapterRegistry::Find(const string& name) const
{
    lock_guard<mutex> lock(mutex_);
    const auto p = adapters_.find(name);
    return p == adapters_.end() ? nullptr : p->second.get();
}

Ice::ObjectAdapterPtr
AdapterRegistry::Claim(const string& name)
{
    unique_lock<mutex> lock(mutex_);
    for (;;)
    {
        const auto p = adapters_.find(name);
        if (p != adapters_.end())
        {
            return p->second;
        }
        if (claimed_.insert(name).second)
        {
            return 0;
        }
        // Another call is creating this adapter: take its result, or its claim if it failed.
        claimEnded_.wait(lock);
    }
}

void
AdapterRegistry::Publish(const string& name, const Ice::ObjectAdapterPtr& adapter)
{
    {
        lock_guard<mutex> lock(mutex_);
        if (!closed_)
        {
            adapters_.insert(make_pair(name, adapter));
        }
        claimed_.erase(name);
    }
    claimEnded_.notify_all();
}

void
AdapterRegistry::Abandon(const string& name)
{
    {
        lock_guard<mutex> lock(mutex_);
        claimed_.erase(name);
    }
    claimEnded_.notify_all();
}

Ice::ObjectAdapterPtr
TavixApplicationImpl::CreateAdapter(const string& name, const string& endpoints, const Ice::ObjectPtr& servant,
                                    const string& identity, bool& added)
{
    added = false;
    if (Ice::ObjectAdapterPtr found = adapters.Claim(name))
    {
        return found;
    }
    bool published = false;
    ScopeExit release([&] {
        if (!published)
        {
            adapters.Abandon(name);
        }
    });

    Ice::ObjectAdapterPtr adapter;
    {
        CommunicatorUse communicator(*this);
        if (!communicator)
        {
            return 0; // the run ended meanwhile
        }
        adapter = endpoints.empty() ? communicator->createObjectAdapter(name)
                                    : communicator->createObjectAdapterWithEndpoints(name, endpoints);
        // The servant goes in before activation, which may register the adapter with a
        // locator that sends calls at once. What Ice refuses here (an identity that does not
        // parse, a null servant) it refuses again once the adapter is active and stored:
        // the caller gets it from there, as from any later call.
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
    adapters.Publish(name, adapter);
    published = true;
    return adapter;
}

bool
TavixApplicationImpl::AddServant(Ice::ObjectPtr servant, const string& adapterName, const string& identity,
                                 const string& endpoints)
{
    if (!IsRunning())
    {
        return false;
    }
    CommunicatorUse communicator(*this);
    if (!communicator)
    {
        return false; // the run ended meanwhile
    }
    Ice::ObjectAdapter* adapter = adapters.Find(adapterName);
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
TavixApplicationImpl::AddServantAndGetProxy(Ice::ObjectPtr servant, const string& adapterName,
                                            const string& identity, const string& endpoints)
{
    if (!AddServant(servant, adapterName, identity, endpoints))
    {
        return 0;
    }
    CommunicatorUse communicator(*this);
    Ice::ObjectAdapter* const adapter = communicator ? adapters.Find(adapterName) : nullptr;
    if (!adapter)
    {
        return 0;
    }
    return adapter->createDirectProxy(Ice::stringToIdentity(identity));
}

bool
TavixApplicationImpl::HasServant(const string& adapterName, const string& identity)
{
    CommunicatorUse communicator(*this);
    Ice::ObjectAdapter* const adapter = communicator ? adapters.Find(adapterName) : nullptr;
    if (!adapter)
    {
        return false;
    }
    return adapter->find(Ice::stringToIdentity(identity)) != 0;
}
