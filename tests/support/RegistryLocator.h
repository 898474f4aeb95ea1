//
// A locator for tests: it finds nothing and hands out the registry it was made with, so
// that a test sees what an adapter's activation registers, and when.
//

#ifndef TAVIX_TEST_REGISTRY_LOCATOR_H
#define TAVIX_TEST_REGISTRY_LOCATOR_H

#include <Ice/Locator.h>

namespace TavixTest
{

// A registry that accepts what it is told; tests override setAdapterDirectProxy_async, the
// call an adapter's activation makes.
class WatchedRegistry : public Ice::LocatorRegistry
{
public:
    virtual void
    setReplicatedAdapterDirectProxy_async(const Ice::AMD_LocatorRegistry_setReplicatedAdapterDirectProxyPtr& cb,
                                          const std::string&, const std::string&, const Ice::ObjectPrx&,
                                          const Ice::Current&)
    {
        cb->ice_response();
    }
    virtual void setServerProcessProxy_async(const Ice::AMD_LocatorRegistry_setServerProcessProxyPtr& cb,
                                             const std::string&, const Ice::ProcessPrx&, const Ice::Current&)
    {
        cb->ice_response();
    }
};

class RegistryLocator : public Ice::Locator
{
public:
    explicit RegistryLocator(const Ice::LocatorRegistryPrx& registry) : registry_(registry) {}
    virtual void findObjectById_async(const Ice::AMD_Locator_findObjectByIdPtr& cb, const Ice::Identity&,
                                      const Ice::Current&) const
    {
        cb->ice_response(0);
    }
    virtual void findAdapterById_async(const Ice::AMD_Locator_findAdapterByIdPtr& cb, const std::string&,
                                       const Ice::Current&) const
    {
        cb->ice_response(0);
    }
    virtual Ice::LocatorRegistryPrx getRegistry(const Ice::Current&) const { return registry_; }

private:
    const Ice::LocatorRegistryPrx registry_;
};

}

#endif
