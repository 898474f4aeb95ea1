//
// The servant operations of the interface: servants go into named adapters that are created
// and activated on first use and kept in the registry for the rest of the run.
//
// Operations hold a CommunicatorGate::Use while they call Ice (not while an adapter
// activates). The run clears the registry only after the last use has ended, so an adapter
// found under a use stays alive without a handle of its own.
//

#ifndef TAVIX_SERVANT_OPERATIONS_H
#define TAVIX_SERVANT_OPERATIONS_H

#include "kernel/AdapterRegistry.h"
#include "kernel/CommunicatorGate.h"

#include <Ice/Ice.h>

#include <functional>
#include <string>

namespace Tavix
{

class ServantOperations
{
public:
    // Told of each adapter this run creates, once it is active and stored.
    typedef std::function<void(const std::string&, const Ice::ObjectAdapterPtr&)> Activated;

    ServantOperations(CommunicatorGate& gate, AdapterRegistry& adapters, Activated activated);

    bool AddServant(const Ice::ObjectPtr& servant, const std::string& adapterName, const std::string& identity,
                    const std::string& endpoints);
    Ice::ObjectPrx AddServantAndGetProxy(const Ice::ObjectPtr& servant, const std::string& adapterName,
                                         const std::string& identity, const std::string& endpoints);
    bool HasServant(const std::string& adapterName, const std::string& identity);

    // The port another part of the launch listens on (the metrics endpoint), and the setting
    // that put it there: an adapter that cannot listen because it asks for that port fails
    // naming the setting. Set before the run opens the gate; 0 for none.
    void ReservePort(int port, const std::string& setting);

private:
    void RefuseReservedPort(Ice::Communicator* communicator, const std::string& name, const std::string& endpoints,
                            const Ice::SocketException& ex) const;

    // The named adapter, found, or created and activated by this call or an overlapping
    // one; null when the run has ended. A new adapter gets the servant before it is
    // activated, so it is never reachable without it; added says whether it did. The
    // caller holds no use of the gate.
    Ice::ObjectAdapterPtr CreateAdapter(const std::string& name, const std::string& endpoints,
                                        const Ice::ObjectPtr& servant, const std::string& identity, bool& added);

    CommunicatorGate& gate_;
    AdapterRegistry& adapters_;
    const Activated activated_;
    int reservedPort_ = 0;
    std::string reservedBy_;
};

}

#endif
