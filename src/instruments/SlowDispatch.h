//
// One line on the communicator's logger for each dispatch slower than Tavix.Trace.SlowDispatch.
//

#ifndef TAVIX_SLOW_DISPATCH_H
#define TAVIX_SLOW_DISPATCH_H

#include <Ice/Ice.h>

#include <chrono>
#include <string>

namespace Tavix
{

// What the line says of a dispatch, copied when it begins: Ice's Current does not outlive
// a dispatch that answers later (AMD).
struct DispatchOrigin
{
    explicit DispatchOrigin(const Ice::Current& current);

    Ice::ObjectAdapterPtr adapter;
    Ice::Identity id;
    std::string facet;
    std::string operation;
    Ice::ConnectionPtr connection;
};

// raised: empty when the dispatch returned normally, else what it raised.
std::string SlowDispatchLine(const DispatchOrigin& origin, std::chrono::steady_clock::duration took,
                             const std::string& raised);

void LogSlowDispatch(const DispatchOrigin& origin, std::chrono::steady_clock::duration took, const std::string& raised);

}

#endif
