//
// The server's figures as Prometheus metrics: dispatches per adapter and operation (never per
// identity), incoming connections per adapter, the server thread pool's threads.
//

#ifndef TAVIX_DISPATCH_METRICS_H
#define TAVIX_DISPATCH_METRICS_H

#include "instruments/ServerFigures.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace Tavix
{

class DispatchMetrics : public ServerFigures
{
public:
    // Operation names come from the callers: past this many per adapter, the others are
    // counted together under the operation "(other)", so that a caller cannot make series
    // without end.
    static const size_t maxOperationsPerAdapter = 256;

    explicit DispatchMetrics(const std::shared_ptr<prometheus::Registry>& registry);
    virtual ~DispatchMetrics();

    virtual DispatchFigures& Dispatches(const std::string& adapter, const std::string& operation);
    virtual ConnectionFigures& Connections(const std::string& adapter);
    virtual void ThreadAdded();
    virtual void ThreadRemoved();
    virtual void ThreadBusy(bool busy);

private:
    class Dispatch;
    class Connection;

    DispatchFigures& AddDispatch(const std::string& adapter, const std::string& operation);

    // The families below live in it; a connection may outlive the launch that made it.
    const std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>& dispatches_;
    prometheus::Family<prometheus::Counter>& failures_;
    prometheus::Family<prometheus::Histogram>& durations_;
    prometheus::Family<prometheus::Gauge>& inProgress_;
    prometheus::Family<prometheus::Gauge>& connectionsOpen_;
    prometheus::Family<prometheus::Counter>& connectionsAccepted_;
    prometheus::Gauge& threads_;
    prometheus::Gauge& threadsInUse_;

    // Read on every dispatch, written the first time an adapter and operation is seen.
    std::shared_mutex mutex_;
    // adapter -> operation -> series
    std::map<std::string, std::map<std::string, std::unique_ptr<Dispatch>>> dispatchSeries_;
    std::map<std::string, std::unique_ptr<Connection>> connectionSeries_;
};

}

#endif
