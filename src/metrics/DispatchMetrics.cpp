//
// The dispatch, connection and thread-pool metrics, one series per adapter and operation.
//

#include "metrics/DispatchMetrics.h"

#include <mutex>

using namespace std;
using namespace Tavix;
using namespace prometheus;

namespace
{

// From 100 us to 10 s: a call answered from memory to one held up by a database or a lock.
const Histogram::BucketBoundaries durationBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                     0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};

const string otherOperations = "(other)";

}

class DispatchMetrics::Dispatch : public DispatchFigures
{
public:
    Dispatch(DispatchMetrics& metrics, const Labels& labels) :
        total_(metrics.dispatches_.Add(labels)),
        failed_(metrics.failures_.Add(labels)),
        duration_(metrics.durations_.Add(labels, durationBuckets)),
        inProgress_(metrics.inProgress_.Add(labels))
    {
    }

    virtual void Started() { inProgress_.Increment(); }

    virtual void Ended(double seconds, bool raised)
    {
        inProgress_.Decrement();
        duration_.Observe(seconds);
        total_.Increment();
        if (raised)
        {
            failed_.Increment();
        }
    }

private:
    Counter& total_;
    Counter& failed_;
    Histogram& duration_;
    Gauge& inProgress_;
};

class DispatchMetrics::Connection : public ConnectionFigures
{
public:
    Connection(DispatchMetrics& metrics, const Labels& labels) :
        open_(metrics.connectionsOpen_.Add(labels)),
        accepted_(metrics.connectionsAccepted_.Add(labels))
    {
    }

    virtual void Accepted()
    {
        accepted_.Increment();
        open_.Increment();
    }

    virtual void Closed() { open_.Decrement(); }

private:
    Gauge& open_;
    Counter& accepted_;
};

DispatchMetrics::DispatchMetrics(const shared_ptr<Registry>& registry) :
    registry_(registry),
    dispatches_(BuildCounter()
                    .Name("tavix_dispatches_total")
                    .Help("Dispatches completed, by adapter and operation, whether they raised or not")
                    .Register(*registry_)),
    failures_(BuildCounter()
                  .Name("tavix_dispatch_failures_total")
                  .Help("Dispatches that raised an exception, by adapter and operation")
                  .Register(*registry_)),
    durations_(BuildHistogram()
                   .Name("tavix_dispatch_duration_seconds")
                   .Help("Time from the start of a dispatch to its answer, by adapter and operation")
                   .Register(*registry_)),
    inProgress_(BuildGauge()
                    .Name("tavix_dispatches_in_progress")
                    .Help("Dispatches under way, by adapter and operation")
                    .Register(*registry_)),
    connectionsOpen_(
        BuildGauge().Name("tavix_connections_open").Help("Incoming connections open, by adapter").Register(*registry_)),
    connectionsAccepted_(BuildCounter()
                             .Name("tavix_connections_accepted_total")
                             .Help("Incoming connections accepted, by adapter")
                             .Register(*registry_)),
    threads_(BuildGauge()
                 .Name("tavix_server_threads")
                 .Help("Threads of the server thread pool (Ice.ThreadPool.Server)")
                 .Register(*registry_)
                 .Add({})),
    threadsInUse_(BuildGauge()
                      .Name("tavix_server_threads_in_use")
                      .Help("Threads of the server thread pool that are not idle: dispatching or reading a request")
                      .Register(*registry_)
                      .Add({}))
{
}

DispatchMetrics::~DispatchMetrics() = default;

DispatchFigures&
DispatchMetrics::Dispatches(const string& adapter, const string& operation)
{
    {
        shared_lock<shared_mutex> lock(mutex_);
        const auto operations = dispatchSeries_.find(adapter);
        if (operations != dispatchSeries_.end())
        {
            const auto found = operations->second.find(operation);
            if (found != operations->second.end())
            {
                return *found->second;
            }
        }
    }
    return AddDispatch(adapter, operation);
}

DispatchFigures&
DispatchMetrics::AddDispatch(const string& adapter, const string& operation)
{
    lock_guard<shared_mutex> lock(mutex_);
    map<string, unique_ptr<Dispatch>>& operations = dispatchSeries_[adapter];
    const string& name =
        operations.count(operation) || operations.size() < maxOperationsPerAdapter ? operation : otherOperations;
    unique_ptr<Dispatch>& series = operations[name];
    if (!series)
    {
        series.reset(new Dispatch(*this, {{"adapter", adapter}, {"operation", name}}));
    }
    return *series;
}

ConnectionFigures&
DispatchMetrics::Connections(const string& adapter)
{
    lock_guard<shared_mutex> lock(mutex_);
    unique_ptr<Connection>& series = connectionSeries_[adapter];
    if (!series)
    {
        series.reset(new Connection(*this, {{"adapter", adapter}}));
    }
    return *series;
}

void
DispatchMetrics::ThreadAdded()
{
    threads_.Increment();
}

void
DispatchMetrics::ThreadRemoved()
{
    threads_.Decrement();
}

void
DispatchMetrics::ThreadBusy(bool busy)
{
    if (busy)
    {
        threadsInUse_.Increment();
    }
    else
    {
        threadsInUse_.Decrement();
    }
}
