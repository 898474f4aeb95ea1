//
// A locator for tests: it finds nothing and hands out the registry it was made with, so
// that a test sees what an adapter's activation registers, and when.
//

#ifndef TAVIX_TEST_REGISTRY_LOCATOR_H
#define TAVIX_TEST_REGISTRY_LOCATOR_H

#include <Ice/Locator.h>

namespace TavixTest
{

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
