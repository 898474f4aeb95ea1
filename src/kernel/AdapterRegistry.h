//
// The adapters the kernel created on first use, by name, for one run at a time.
//
// It never calls Ice: the kernel creates and activates an adapter between Claim and
// Publish (or Abandon), with no lock held, since that may block on a DNS lookup or a
// locator and a dispatch it waits for may call back into us.
//

#ifndef TAVIX_ADAPTER_REGISTRY_H
#define TAVIX_ADAPTER_REGISTRY_H

#include <Ice/ObjectAdapter.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Tavix
{

class AdapterRegistry
{
public:
    typedef std::map<std::string, Ice::ObjectAdapterPtr> Map;

    // Empty and storing again, for a new run.
    void Open();
    // Stops storing and hands the stored adapters to the caller, who drops them.
    Map Close();

    // The stored adapter, or null. The registry's handle keeps it alive until Close.
    Ice::ObjectAdapter* Find(const std::string& name) const;

    // The stored adapter; or null, and then the caller has the name's one claim and must
    // Publish or Abandon it. Waits while another call holds the claim, and takes its
    // result, or the claim when that call abandoned it.
    Ice::ObjectAdapterPtr Claim(const std::string& name);
    // Stores the adapter (unless closed meanwhile) and ends the claim.
    void Publish(const std::string& name, const Ice::ObjectAdapterPtr& adapter);
    void Abandon(const std::string& name);

private:
    mutable std::mutex mutex_;
    std::condition_variable claimEnded_;
    // std::less<std::string> compares bytes as unsigned char, the registry's order.
    Map adapters_;
    std::set<std::string> claimed_;
    bool closed_ = false;
};

}

#endif
