//
// The communicator's observer of a server: Ice hands it every dispatch, incoming connection
// and thread-pool thread (and composes it with IceMX when Ice.Admin's metrics are on too).
// It feeds the figures (Tavix.Metrics.Endpoint) and the slow dispatch lines
// (Tavix.Trace.SlowDispatch); it is installed only when one of them is asked for.
//

#ifndef TAVIX_SERVER_OBSERVER_H
#define TAVIX_SERVER_OBSERVER_H

#include "instruments/ServerFigures.h"

#include <Ice/Ice.h>
#include <Ice/Instrumentation.h>

#include <chrono>
#include <memory>

namespace Tavix
{

class ServerObserver : public Ice::Instrumentation::CommunicatorObserver
{
public:
    // figures: null for none; slowAfter: zero for no slow dispatch lines.
    ServerObserver(std::shared_ptr<ServerFigures> figures, std::chrono::milliseconds slowAfter);

    virtual Ice::Instrumentation::DispatchObserverPtr getDispatchObserver(const Ice::Current& current, Ice::Int size);
    virtual Ice::Instrumentation::ConnectionObserverPtr
    getConnectionObserver(const Ice::ConnectionInfoPtr& info, const Ice::EndpointPtr& endpoint,
                          Ice::Instrumentation::ConnectionState state,
                          const Ice::Instrumentation::ConnectionObserverPtr& previous);
    virtual Ice::Instrumentation::ThreadObserverPtr
    getThreadObserver(const std::string& parent, const std::string& id, Ice::Instrumentation::ThreadState state,
                      const Ice::Instrumentation::ThreadObserverPtr& previous);

    // What a server does not watch: its own outgoing calls and connections.
    virtual Ice::Instrumentation::ObserverPtr getConnectionEstablishmentObserver(const Ice::EndpointPtr&,
                                                                                 const std::string&);
    virtual Ice::Instrumentation::ObserverPtr getEndpointLookupObserver(const Ice::EndpointPtr&);
    virtual Ice::Instrumentation::InvocationObserverPtr getInvocationObserver(const Ice::ObjectPrx&, const std::string&,
                                                                              const Ice::Context&);
    virtual void setObserverUpdater(const Ice::Instrumentation::ObserverUpdaterPtr&);

private:
    const std::shared_ptr<ServerFigures> figures_;
    const std::chrono::steady_clock::duration slowAfter_;
};

}

#endif
