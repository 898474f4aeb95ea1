//
// The server's figures as Prometheus metrics: dispatches per adapter and operation (never per
// identity), incoming connections and their bytes per adapter, the server thread pool's threads
// and the time it had none left.
//

#ifndef TAVIX_DISPATCH_METRICS_H
#define TAVIX_DISPATCH_METRICS_H

#include "instruments/ServerFigures.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace Tavix
{

class DispatchMetrics : public ServerFigures
{
public:
    // Operation names come from the callers. An operation gets a series of its own once one of
    // its dispatches has found a servant that has it; a dispatch that finds no servant, facet or
    // operation is counted under notFound, and a dispatch of an operation not answered before is
    // in progress under unresolved. A servant that answers any name (a Blobject) could still
    // make series without end: past this many per adapter, the others are counted together
    // under other. So are names longer than maxOperationLength bytes, which would make each
    // scrape as long as the callers like, and the library's own labels sent as names.
    static const size_t maxOperationsPerAdapter = 256;
    static const size_t maxOperationLength = 128;
    static const char* const notFound;
    static const char* const unresolved;
    static const char* const other;

    explicit DispatchMetrics(const std::shared_ptr<prometheus::Registry>& registry);
    virtual ~DispatchMetrics();

    // The text as a label value: valid UTF-8 without control characters, whatever the bytes;
    // what is not is replaced by U+FFFD.
    static std::string LabelValue(const std::string& text);

    virtual DispatchFigures& Dispatches(const std::string& adapter, const std::string& operation);
    virtual ConnectionFigures& Connections(const std::string& adapter);
    virtual void ThreadLimit(int sizeMax);
    virtual void ThreadAdded();
    virtual void ThreadRemoved();
    virtual void ThreadBusy(bool busy);

private:
    class Series;
    class Operation;
    class Unresolved;
    class Adapter;
    class Connection;

    Adapter& AdapterOf(const std::string& adapter);
    Operation& Resolve(Adapter& adapter, const std::string& operation);

    // The families below live in it; a connection may outlive the launch that made it.
    const std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>& dispatches_;
    prometheus::Family<prometheus::Histogram>& durations_;
    prometheus::Family<prometheus::Gauge>& inProgress_;
    prometheus::Family<prometheus::Gauge>& connectionsOpen_;
    prometheus::Family<prometheus::Counter>& connectionsAccepted_;
    prometheus::Family<prometheus::Counter>& received_;
    prometheus::Family<prometheus::Counter>& sent_;
    prometheus::Gauge& threads_;
    prometheus::Gauge& threadsInUse_;
    prometheus::Gauge& threadsMax_;
    prometheus::Counter& exhausted_;

    // The pool's threads in use and its SizeMax: every one of them in use is a period in
    // which no thread is left to read a request. ThreadBusy is called one at a time (under
    // the pool's mutex), but from different threads.
    std::atomic<int> inUse_{0};
    std::atomic<int> sizeMax_{0};
    std::atomic<std::int64_t> exhaustedSince_{0}; // steady clock, nanoseconds

    // Read on every dispatch, written the first time an adapter or operation is seen.
    std::shared_mutex mutex_;
    std::map<std::string, std::unique_ptr<Adapter>> adapters_;
    std::map<std::string, std::unique_ptr<Connection>> connectionSeries_;
};

}

#endif
