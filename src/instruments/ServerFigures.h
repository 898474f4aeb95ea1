//
// Where the server's observer counts what it sees: dispatches per adapter and operation,
// connections per adapter, the server thread pool. The metrics implement it; the observer
// knows nothing of how the figures are kept or served.
//

#ifndef TAVIX_SERVER_FIGURES_H
#define TAVIX_SERVER_FIGURES_H

#include <cstdint>
#include <string>

namespace Tavix
{

// How a dispatch ended, as its caller learns it.
enum class DispatchOutcome
{
    Success,
    // An exception declared in Slice.
    UserException,
    // No servant for the identity, no facet, or no such operation: Ice's
    // ObjectNotExistException, FacetNotExistException, OperationNotExistException.
    NotFound,
    // Any other failure: an Ice local exception, or one of the servant's that the caller
    // receives as an Ice UnknownException.
    IceError
};

// The outcome for what the dispatch observer was told: "" (nothing), the Ice id or C++ type
// of the exception raised, or "user exception".
DispatchOutcome OutcomeOf(const std::string& raised);

// The figures of the dispatches of one adapter and operation, or of the dispatches of an
// adapter whose operation has not been answered yet. Called from dispatch threads,
// concurrently.
class DispatchFigures
{
public:
    virtual ~DispatchFigures() {}
    virtual void Started() = 0;
    // operation: the dispatch's own, for figures that learn only from the outcome where a
    // dispatch is counted.
    virtual void Ended(const std::string& operation, double seconds, DispatchOutcome outcome) = 0;
};

// The figures of one adapter's incoming connections.
class ConnectionFigures
{
public:
    virtual ~ConnectionFigures() {}
    virtual void Accepted() = 0;
    virtual void Closed() = 0;
    // Bytes of this adapter's connections: Ice reports them as it reads and writes.
    virtual void Received(std::int64_t bytes) = 0;
    virtual void Sent(std::int64_t bytes) = 0;
};

class ServerFigures
{
public:
    virtual ~ServerFigures() {}
    // The same object for the same names for as long as this object lives. The operation
    // is the caller's choice: the figures decide from the outcome whether it gets a series.
    virtual DispatchFigures& Dispatches(const std::string& adapter, const std::string& operation) = 0;
    virtual ConnectionFigures& Connections(const std::string& adapter) = 0;
    // The most threads the server thread pool may have (Ice.ThreadPool.Server.SizeMax as Ice
    // takes it); said once, before the communicator exists.
    virtual void ThreadLimit(int sizeMax) = 0;
    // A thread of the server thread pool came or went, or went from idle to busy and back.
    // Called with the pool's mutex held, so one at a time.
    virtual void ThreadAdded() = 0;
    virtual void ThreadRemoved() = 0;
    virtual void ThreadBusy(bool busy) = 0;
};

}

#endif
