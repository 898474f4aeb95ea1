//
// The adapter registry: adapters that the kernel created on first use, by name.
//
// Ice is never called with the registry locked: creating or activating an adapter may
// block on a DNS lookup or a locator, and a dispatch it waits for may call back into us.
//
// Operations hold a CommunicatorUse while they call Ice (not while an adapter activates).
// The run clears the registry only after the last use has ended, so an adapter found
// under a use stays alive without a handle of its own.
//

#include "TavixApplicationImpl.h"

using namespace std;
using namespace Tavix;

Ice::ObjectAdapter*
TavixApplicationImpl::FindAdapter(const string& name) const
{
    lock_guard<mutex> lock(registryMutex_);
    const auto p = adapters.find(name);
    return p == adapters.end() ? nullptr : p->second.get();
}

Ice::ObjectAdapterPtr
TavixApplicationImpl::CreateAdapter(const string& name, const string& endpoints)
{
    {
        unique_lock<mutex> lock(registryMutex_);
        for (;;)
        {
            const auto p = adapters.find(name);
            if (p != adapters.end())
            {
                return p->second;
            }
            if (creating_.count(name) == 0)
            {
                break;
            }
            // Another call is creating this adapter: take its result, or try again if it failed.
            adapterCreated_.wait(lock);
        }
        creating_.insert(name);
    }

    struct Done
    {
        TavixApplicationImpl* self;
        const string& name;
        ~Done()
        {
            {
                lock_guard<mutex> lock(self->registryMutex_);
                self->creating_.erase(name);
            }
            self->adapterCreated_.notify_all();
        }
    } done{this, name};

    Ice::ObjectAdapterPtr adapter;
    {
        CommunicatorUse communicator(*this);
        if (!communicator)
        {
            return 0; // the run ended meanwhile
        }
        adapter = endpoints.empty() ? communicator->createObjectAdapter(name)
                                    : communicator->createObjectAdapterWithEndpoints(name, endpoints);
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
        adapter->destroy();
        throw;
    }

    lock_guard<mutex> lock(registryMutex_);
    if (!closed_)
    {
        adapters.insert(make_pair(name, adapter));
    }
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
    Ice::ObjectAdapter* adapter = FindAdapter(adapterName);
    Ice::ObjectAdapterPtr created; // holds a new adapter until it is used
    if (!adapter)
    {
        communicator.Leave();
        created = CreateAdapter(adapterName, endpoints);
        if (!created || !communicator.Enter())
        {
            return false;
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
TavixApplicationImpl::AddServantAndGetProxy(Ice::ObjectPtr servant, const string& adapterName, const string& identity,
                                            const string& endpoints)
{
    if (!AddServant(servant, adapterName, identity, endpoints))
    {
        return 0;
    }
    CommunicatorUse communicator(*this);
    Ice::ObjectAdapter* const adapter = communicator ? FindAdapter(adapterName) : nullptr;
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
    Ice::ObjectAdapter* const adapter = communicator ? FindAdapter(adapterName) : nullptr;
    if (!adapter)
    {
        return false;
    }
    return adapter->find(Ice::stringToIdentity(identity)) != 0;
}
