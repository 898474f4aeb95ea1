//
// Where the server's observer counts what it sees: dispatches per adapter and operation,
// connections per adapter, the server thread pool. The metrics implement it; the observer
// knows nothing of how the figures are kept or served.
//

#ifndef TAVIX_SERVER_FIGURES_H
#define TAVIX_SERVER_FIGURES_H

#include <string>

namespace Tavix
{

// The figures of one adapter and operation. Called from dispatch threads, concurrently.
class DispatchFigures
{
public:
    virtual ~DispatchFigures() {}
    virtual void Started() = 0;
    virtual void Ended(double seconds, bool raised) = 0;
};

// The figures of one adapter's incoming connections.
class ConnectionFigures
{
public:
    virtual ~ConnectionFigures() {}
    virtual void Accepted() = 0;
    virtual void Closed() = 0;
};

class ServerFigures
{
public:
    virtual ~ServerFigures() {}
    // The same object for the same names for as long as this object lives.
    virtual DispatchFigures& Dispatches(const std::string& adapter, const std::string& operation) = 0;
    virtual ConnectionFigures& Connections(const std::string& adapter) = 0;
    // A thread of the server thread pool came or went, or went from idle to busy and back.
    virtual void ThreadAdded() = 0;
    virtual void ThreadRemoved() = 0;
    virtual void ThreadBusy(bool busy) = 0;
};

}

#endif
