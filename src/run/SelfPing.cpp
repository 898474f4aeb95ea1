//
// The ping of the server's own endpoint.
//

#include "run/SelfPing.h"

#include <algorithm>

using namespace std;
using namespace Tavix;

SelfPing::SelfPing(Pinger pinger) :
    pinger_(pinger ? std::move(pinger) : [](const Ice::ObjectPrx& target, chrono::milliseconds bound) {
        target->ice_invocationTimeout(static_cast<int>(bound.count()))->ice_ping();
    })
{
}

void
SelfPing::AdapterActive(const Ice::ObjectAdapterPtr& adapter)
{
    {
        lock_guard<mutex> lock(mutex_);
        if (target_)
        {
            return;
        }
    }
    // Over the network to a TCP endpoint, so that the server thread pool reads and dispatches
    // it, rather than a collocated call on the caller's thread.
    Ice::EndpointSeq tcp;
    for (const Ice::EndpointPtr& e : adapter->getEndpoints())
    {
        if (e->getInfo()->type() == Ice::TCPEndpointType)
        {
            tcp.push_back(e);
        }
    }
    if (tcp.empty())
    {
        return;
    }
    Ice::Identity id;
    id.name = name;
    id.category = category;
    const Ice::ObjectPrx target = adapter->createDirectProxy(id)->ice_endpoints(tcp)->ice_collocationOptimized(false);
    lock_guard<mutex> lock(mutex_);
    if (!target_)
    {
        target_ = target;
    }
}

SelfPing::Result
SelfPing::Ping(chrono::milliseconds bound) const
{
    Ice::ObjectPrx target;
    {
        lock_guard<mutex> lock(mutex_);
        target = target_;
    }
    if (!target)
    {
        return Result::NoTarget;
    }
    bound = max(bound, chrono::milliseconds(1));
    const auto began = chrono::steady_clock::now();
    bool answered = false;
    try
    {
        pinger_(target, bound);
        answered = true;
    }
    catch (const Ice::RequestFailedException&)
    {
        answered = true; // dispatched and answered, which is all that is asked
    }
    catch (const Ice::Exception&)
    {
    }
    // An answer later than the bound (Ice's timer late on a busy machine) does not count.
    return answered && chrono::steady_clock::now() - began <= bound ? Result::Answered : Result::NotAnswered;
}
