//
// The slow dispatch's line: what was called, how long it took, how it ended, who called.
//

#include "instruments/SlowDispatch.h"

using namespace std;
using namespace Tavix;

namespace
{

// The caller's address and port, through a transport's layers (SSL, WebSocket) to its IP one.
string
RemoteAddress(const Ice::ConnectionPtr& connection)
{
    if (!connection)
    {
        return "collocated";
    }
    try
    {
        for (Ice::ConnectionInfoPtr info = connection->getInfo(); info; info = info->underlying)
        {
            if (Ice::IPConnectionInfoPtr ip = Ice::IPConnectionInfoPtr::dynamicCast(info))
            {
                return ip->remoteAddress + ":" + to_string(ip->remotePort);
            }
        }
    }
    catch (const Ice::LocalException&)
    {
        // The connection closed before the line was written.
    }
    return connection->type();
}

}

DispatchOrigin::DispatchOrigin(const Ice::Current& current) :
    adapter(current.adapter),
    id(current.id),
    facet(current.facet),
    operation(current.operation),
    connection(current.con)
{
}

string
Tavix::SlowDispatchLine(const DispatchOrigin& origin, chrono::steady_clock::duration took, const string& raised)
{
    const auto ms = chrono::duration_cast<chrono::milliseconds>(took).count();
    return "slow dispatch: adapter=" + (origin.adapter ? origin.adapter->getName() : string()) + " identity=\"" +
           Ice::identityToString(origin.id) + "\" facet=\"" + origin.facet + "\" operation=" + origin.operation +
           " duration=" + to_string(ms) + "ms raised=" + (raised.empty() ? string("no") : "yes (" + raised + ")") +
           " remote=" + RemoteAddress(origin.connection);
}

void
Tavix::LogSlowDispatch(const DispatchOrigin& origin, chrono::steady_clock::duration took, const string& raised)
{
    if (!origin.adapter)
    {
        return;
    }
    Ice::LoggerPtr logger;
    try
    {
        logger = origin.adapter->getCommunicator()->getLogger();
    }
    catch (const Ice::CommunicatorDestroyedException&)
    {
        return;
    }
    Ice::Trace out(logger, "Tavix");
    out << SlowDispatchLine(origin, took, raised);
}
