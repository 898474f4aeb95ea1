//
// The observers Ice attaches to each dispatch, connection and thread of a server.
//

#include "instruments/ServerObserver.h"

#include "instruments/SlowDispatch.h"
#include "run/SelfPing.h"

#include <atomic>

using namespace std;
using namespace Tavix;
namespace Instrumentation = Ice::Instrumentation;

namespace
{

typedef chrono::steady_clock Clock;

// The thread pool whose threads run the adapters' dispatches unless an adapter has its own.
const char* const serverPool = "Ice.ThreadPool.Server";

// What a dispatch that raised a user exception is said to have raised.
const char* const userExceptionRaised = "user exception";

// One dispatch, from attach to detach. Ice calls it from one thread at a time.
class DispatchObserverI : public Instrumentation::DispatchObserver
{
public:
    DispatchObserverI(shared_ptr<ServerFigures> owner, DispatchFigures* figures, const Ice::Current& current,
                      bool describe, Clock::duration slowAfter) :
        owner_(std::move(owner)),
        figures_(figures),
        operation_(figures ? current.operation : string()),
        origin_(describe ? new DispatchOrigin(current) : nullptr),
        slowAfter_(slowAfter)
    {
    }

    virtual void attach()
    {
        start_ = Clock::now();
        if (figures_)
        {
            figures_->Started();
        }
    }

    virtual void detach()
    {
        const Clock::duration took = Clock::now() - start_;
        if (figures_)
        {
            figures_->Ended(operation_, chrono::duration<double>(took).count(), OutcomeOf(raised_));
        }
        if (origin_ && took > slowAfter_)
        {
            LogSlowDispatch(*origin_, took, raised_);
        }
    }

    virtual void failed(const string& exceptionName) { raised_ = exceptionName; }
    virtual void userException() { raised_ = userExceptionRaised; }
    virtual void reply(Ice::Int) {}

private:
    // Keeps the figures for an answer that comes after the communicator has let them go (AMD).
    const shared_ptr<ServerFigures> owner_;
    DispatchFigures* const figures_;
    const string operation_;
    const unique_ptr<DispatchOrigin> origin_;
    const Clock::duration slowAfter_;
    Clock::time_point start_;
    string raised_;
};

// One incoming connection of an adapter, from the first state Ice reports to Closed. Ice
// asks again at each change of state and attaches the observer it is given each time:
// this one is handed back and counts once.
class ConnectionObserverI : public Instrumentation::ConnectionObserver
{
public:
    ConnectionObserverI(shared_ptr<ServerFigures> owner, ConnectionFigures& figures) :
        owner_(std::move(owner)),
        figures_(figures)
    {
        figures_.Accepted();
    }
    virtual ~ConnectionObserverI() { Close(); }

    void Close()
    {
        if (!closed_.exchange(true))
        {
            figures_.Closed();
        }
    }

    virtual void attach() {}
    virtual void detach() { Close(); }
    virtual void failed(const string&) {}
    virtual void sentBytes(Ice::Int bytes) { figures_.Sent(bytes); }
    virtual void receivedBytes(Ice::Int bytes) { figures_.Received(bytes); }

private:
    // A connection may outlive the communicator's observer.
    const shared_ptr<ServerFigures> owner_;
    ConnectionFigures& figures_;
    atomic<bool> closed_{false};
};
typedef IceUtil::Handle<ConnectionObserverI> ConnectionObserverIPtr;

// One thread of the server thread pool. Ice calls it with the pool's mutex held.
class ThreadObserverI : public Instrumentation::ThreadObserver
{
public:
    ThreadObserverI(shared_ptr<ServerFigures> figures, Instrumentation::ThreadState state) :
        figures_(std::move(figures)),
        state_(state)
    {
    }

    virtual void attach()
    {
        // Ice attaches again when it asks for a new observer and is given this one.
        if (!attached_)
        {
            attached_ = true;
            figures_->ThreadAdded();
            if (Busy(state_))
            {
                figures_->ThreadBusy(true);
            }
        }
    }

    virtual void detach()
    {
        if (attached_)
        {
            attached_ = false;
            if (Busy(state_))
            {
                figures_->ThreadBusy(false);
            }
            figures_->ThreadRemoved();
        }
    }

    virtual void failed(const string&) {}

    virtual void stateChanged(Instrumentation::ThreadState, Instrumentation::ThreadState now)
    {
        if (attached_ && Busy(state_) != Busy(now))
        {
            figures_->ThreadBusy(Busy(now));
        }
        state_ = now;
    }

private:
    static bool Busy(Instrumentation::ThreadState state) { return state != Instrumentation::ThreadStateIdle; }

    const shared_ptr<ServerFigures> figures_;
    Instrumentation::ThreadState state_;
    bool attached_ = false;
};
typedef IceUtil::Handle<ThreadObserverI> ThreadObserverIPtr;

}

DispatchOutcome
Tavix::OutcomeOf(const string& raised)
{
    if (raised.empty())
    {
        return DispatchOutcome::Success;
    }
    if (raised == userExceptionRaised)
    {
        return DispatchOutcome::UserException;
    }
    if (raised == "::Ice::ObjectNotExistException" || raised == "::Ice::FacetNotExistException" ||
        raised == "::Ice::OperationNotExistException")
    {
        return DispatchOutcome::NotFound;
    }
    return DispatchOutcome::IceError;
}

ServerObserver::ServerObserver(shared_ptr<ServerFigures> figures, chrono::milliseconds slowAfter) :
    figures_(std::move(figures)),
    slowAfter_(slowAfter)
{
}

Instrumentation::DispatchObserverPtr
ServerObserver::getDispatchObserver(const Ice::Current& current, Ice::Int)
{
    // The library's own ping is the server's, not a caller's: neither counted nor timed.
    if (SelfPing::IsSelfPing(current.id))
    {
        return nullptr;
    }
    DispatchFigures* figures = nullptr;
    if (figures_ && current.adapter)
    {
        figures = &figures_->Dispatches(current.adapter->getName(), current.operation);
    }
    const bool describe = slowAfter_ > Clock::duration::zero();
    return new DispatchObserverI(figures ? figures_ : nullptr, figures, current, describe, slowAfter_);
}

Instrumentation::ConnectionObserverPtr
ServerObserver::getConnectionObserver(const Ice::ConnectionInfoPtr& info, const Ice::EndpointPtr&,
                                      Instrumentation::ConnectionState state,
                                      const Instrumentation::ConnectionObserverPtr& previous)
{
    if (ConnectionObserverIPtr mine = ConnectionObserverIPtr::dynamicCast(previous))
    {
        if (state == Instrumentation::ConnectionStateClosed)
        {
            mine->Close();
        }
        return mine;
    }
    if (!figures_ || !info || !info->incoming || state == Instrumentation::ConnectionStateClosed)
    {
        return 0;
    }
    return new ConnectionObserverI(figures_, figures_->Connections(info->adapterName));
}

Instrumentation::ThreadObserverPtr
ServerObserver::getThreadObserver(const string& parent, const string&, Instrumentation::ThreadState state,
                                  const Instrumentation::ThreadObserverPtr& previous)
{
    if (ThreadObserverIPtr mine = ThreadObserverIPtr::dynamicCast(previous))
    {
        return mine;
    }
    if (!figures_ || parent != serverPool)
    {
        return 0;
    }
    return new ThreadObserverI(figures_, state);
}

Instrumentation::ObserverPtr
ServerObserver::getConnectionEstablishmentObserver(const Ice::EndpointPtr&, const string&)
{
    return 0;
}

Instrumentation::ObserverPtr
ServerObserver::getEndpointLookupObserver(const Ice::EndpointPtr&)
{
    return 0;
}

Instrumentation::InvocationObserverPtr
ServerObserver::getInvocationObserver(const Ice::ObjectPrx&, const string&, const Ice::Context&)
{
    return 0;
}

void
ServerObserver::setObserverUpdater(const Instrumentation::ObserverUpdaterPtr&)
{
}
