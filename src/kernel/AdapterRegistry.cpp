//
// The adapter registry: claims, so that one call per name creates its adapter.
//

#include "kernel/AdapterRegistry.h"

using namespace std;
using namespace Tavix;

// A call to Claim either gets the stored adapter or becomes the name's creator, whose Publish or
// Abandon wakes the waiting calls to look again; one mutex guards the map, the claims and the
// closed flag.
void
AdapterRegistry::Open()
{
    // Declared before the lock, so destroyed after it: the old handles are let go with the mutex
    // free.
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
        // Erased even when closed: a waiter then finds no adapter and takes the claim itself.
        claimed_.erase(name);
    }
    // Wakes all, since calls for different names share this one condition.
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
