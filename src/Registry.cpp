//
// The adapter registry: adapters that the kernel created on first use, by name.
//
// Ice is never called with the registry locked: creating or activating an adapter may
// block on a DNS lookup or a locator, and a dispatch it waits for may call back into us.
//

#include "TavixApplicationImpl.h"

using namespace std;
using namespace Tavix;

Ice::ObjectAdapterPtr
TavixApplicationImpl::FindAdapter(const string& name) const
{
    lock_guard<mutex> lock(registryMutex_);
    const auto p = adapters.find(name);
    return p == adapters.end() ? Ice::ObjectAdapterPtr() : p->second;
}

Ice::ObjectAdapterPtr
TavixApplicationImpl::FindOrCreateAdapter(const string& name, const string& endpoints)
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

    const Ice::CommunicatorPtr communicator = Communicator();
    if (!communicator)
    {
        return 0; // the run ended meanwhile
    }
    // Ice calls std::terminate when the communicator is destroyed while createObjectAdapter
    // runs: the end of a run waits for the constructions under way and refuses new ones.
    {
        lock_guard<mutex> lock(registryMutex_);
        if (released_)
        {
            return 0;
        }
        ++constructing_;
    }
    struct Constructed
    {
        TavixApplicationImpl* self;
        ~Constructed()
        {
            {
                lock_guard<mutex> lock(self->registryMutex_);
                --self->constructing_;
            }
            self->adapterCreated_.notify_all();
        }
    };
    Ice::ObjectAdapterPtr adapter;
    {
        Constructed constructed{this};
        adapter = endpoints.empty() ? communicator->createObjectAdapter(name)
                                    : communicator->createObjectAdapterWithEndpoints(name, endpoints);
    }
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
    if (!released_)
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
    const Ice::ObjectAdapterPtr adapter = FindOrCreateAdapter(adapterName, endpoints);
    if (!adapter)
    {
        return false;
    }
    const Ice::Identity id = Ice::stringToIdentity(identity);
    if (!adapter->find(id))
    {
        try
        {
            adapter->add(servant, id);
        }
        catch (const Ice::AlreadyRegisteredException&)
        {
            // An overlapping call registered the identity first: its servant stays.
        }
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
    const Ice::ObjectAdapterPtr adapter = FindAdapter(adapterName);
    if (!adapter)
    {
        return 0;
    }
    return adapter->createDirectProxy(Ice::stringToIdentity(identity));
}

bool
TavixApplicationImpl::HasServant(const string& adapterName, const string& identity)
{
    const Ice::ObjectAdapterPtr adapter = FindAdapter(adapterName);
    if (!adapter)
    {
        return false;
    }
    return adapter->find(Ice::stringToIdentity(identity)) != 0;
}
