//
// The dispatch, connection and thread-pool metrics, one series per adapter and operation.
//

#include "metrics/DispatchMetrics.h"

#include <chrono>
#include <mutex>

using namespace std;
using namespace Tavix;
using namespace prometheus;

namespace
{

// From 5 us to 10 s: a twoway call answered from memory (about 13 us here) to one held up by
// a database or a lock.
const Histogram::BucketBoundaries durationBuckets = {0.000005, 0.00001, 0.000025, 0.00005, 0.0001, 0.00025, 0.0005,
                                                     0.001,    0.0025,  0.005,    0.01,    0.025,  0.05,    0.1,
                                                     0.25,     0.5,     1,        2.5,     5,      10};

const int outcomes = 4;
// Picked by the numeric value of the outcome, through Index, so the order and number of these
// names must follow DispatchOutcome.
const char* const outcomeNames[outcomes] = {"success", "user_exception", "not_found", "ice_error"};

int
Index(DispatchOutcome outcome)
{
    return static_cast<int>(outcome);
}

// The length of the UTF-8 sequence at text[i], or 0 when it is not one (truncated, overlong,
// a surrogate, past U+10FFFF).
size_t
Utf8Sequence(const string& text, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length;
    unsigned long min;
    unsigned long code;
    if (c < 0x80)
    {
        return 1;
    }
    else if ((c & 0xE0) == 0xC0)
    {
        // min is the smallest code that needs this many bytes. The check after the loop uses it to
        // refuse overlong forms: C0 80 decodes to 0, below 0x80.
        length = 2, min = 0x80, code = c & 0x1F;
    }
    else if ((c & 0xF0) == 0xE0)
    {
        length = 3, min = 0x800, code = c & 0x0F;
    }
    else if ((c & 0xF8) == 0xF0)
    {
        length = 4, min = 0x10000, code = c & 0x07;
    }
    else
    {
        return 0;
    }
    // The caller keeps i below the size, so the subtraction cannot wrap, and the loop below cannot
    // read past the end.
    if (text.size() - i < length)
    {
        return 0;
    }
    for (size_t k = 1; k < length; ++k)
    {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
        {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    {
        return 0;
    }
    return length;
}

}

// Operation labels for dispatches not counted under a name of their own. Resolve does not keep an
// operation that a caller gave one of these names, so it cannot mix its figures with theirs.
const char* const DispatchMetrics::notFound = "(not found)";
const char* const DispatchMetrics::unresolved = "(unresolved)";
const char* const DispatchMetrics::other = "(other)";

// Makes a name sent by a caller fit for a label: control characters, newlines among them, and
// bytes that are not valid UTF-8 are replaced. The maps are keyed by the name as it came; the
// cleaned form is for the labels.
string
DispatchMetrics::LabelValue(const string& text)
{
    static const char replacement[] = "\xEF\xBF\xBD";
    string value;
    value.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const size_t length = Utf8Sequence(text, i);
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (length == 0 || c < 0x20 || c == 0x7F)
        {
            value += replacement;
            // Advances one byte only, so that the next one is tried as a start of its own: C3 41
            // gives one replacement and then "A", not a lost letter.
            ++i;
        }
        else
        {
            value.append(text, i, length);
            i += length;
        }
    }
    return value;
}

// What the dispatches of one series have come to: their count by outcome and their durations.
class DispatchMetrics::Series
{
public:
    Series(DispatchMetrics& metrics, const string& adapter, const string& operation, bool found) :
        duration_(metrics.durations_.Add({{"adapter", adapter}, {"operation", operation}}, durationBuckets))
    {
        // Each outcome the series can have is there from the start, at 0, so that a rate of
        // failures reads 0 rather than nothing.
        for (int o = 0; o < outcomes; ++o)
        {
            // A found series gets a counter for each outcome but NotFound; one that is not found
            // gets NotFound alone. The other slots stay null.
            const bool notFoundOutcome = o == Index(DispatchOutcome::NotFound);
            outcome_[o] = notFoundOutcome != found
                              ? &metrics.dispatches_.Add(
                                    {{"adapter", adapter}, {"operation", operation}, {"outcome", outcomeNames[o]}})
                              : nullptr;
        }
    }

    // The outcome must be one the series was built for, since the counter of another is null.
    // Operation::Count and Unresolved::Ended choose the series accordingly.
    void Count(double seconds, DispatchOutcome outcome)
    {
        duration_.Observe(seconds);
        outcome_[Index(outcome)]->Increment();
    }

private:
    Histogram& duration_;
    Counter* outcome_[outcomes];
};

// An adapter's fixed series, and its operations by the name the callers used.
class DispatchMetrics::Adapter
{
public:
    Adapter(DispatchMetrics& metrics, const string& name);

    // The cleaned label, not the key in adapters_. It must stay declared before unresolved, whose
    // constructor reads it from this object while the object is still being built.
    const string name;
    // Shared by all names the adapter did not find, so that made-up names create no series.
    Series notFound;
    unique_ptr<Unresolved> unresolved;
    // Keyed by the name as the caller sent it. Dispatches hands out references that outlive its
    // lock, so an entry must not be removed or replaced while a dispatch may still use it.
    map<string, unique_ptr<Operation>> operations;
    // Null until Resolve first meets a name it does not keep.
    unique_ptr<Operation> other;
};

// One operation a servant of the adapter has.
class DispatchMetrics::Operation : public DispatchFigures
{
public:
    Operation(DispatchMetrics& metrics, Adapter& adapter, const string& operation) :
        adapter_(adapter),
        series_(metrics, adapter.name, operation, true),
        inProgress_(metrics.inProgress_.Add({{"adapter", adapter.name}, {"operation", operation}}))
    {
    }

    virtual void Started() { inProgress_.Increment(); }

    // The name is ignored because the object already stands for one operation, or for all those
    // under the "(other)" label.
    virtual void Ended(const string&, double seconds, DispatchOutcome outcome)
    {
        inProgress_.Decrement();
        Count(seconds, outcome);
    }

    // The same identity may have no servant next time: that dispatch counts as not found too.
    void Count(double seconds, DispatchOutcome outcome)
    {
        (outcome == DispatchOutcome::NotFound ? adapter_.notFound : series_).Count(seconds, outcome);
    }

private:
    Adapter& adapter_;
    Series series_;
    Gauge& inProgress_;
};

// The dispatches of operations the adapter has not answered yet: only the outcome says
// whether the name is a servant's or one the caller made up.
class DispatchMetrics::Unresolved : public DispatchFigures
{
public:
    // Registers a gauge but no counts or durations: by the time a dispatch has ended, its outcome
    // tells which series it belongs to.
    Unresolved(DispatchMetrics& metrics, Adapter& adapter) :
        metrics_(metrics),
        adapter_(adapter),
        inProgress_(metrics.inProgress_.Add({{"adapter", adapter.name}, {"operation", unresolved}}))
    {
    }

    virtual void Started() { inProgress_.Increment(); }

    virtual void Ended(const string& operation, double seconds, DispatchOutcome outcome)
    {
        // The gauge raised by Started is lowered here, even if another thread has resolved the
        // same name meanwhile. A dispatch must therefore end on the object it started on.
        inProgress_.Decrement();
        if (outcome == DispatchOutcome::NotFound)
        {
            adapter_.notFound.Count(seconds, outcome);
        }
        else
        {
            // Calls Count and not Ended: the operation's own gauge was not raised for this
            // dispatch, and Ended would lower it.
            metrics_.Resolve(adapter_, operation).Count(seconds, outcome);
        }
    }

private:
    DispatchMetrics& metrics_;
    Adapter& adapter_;
    Gauge& inProgress_;
};

// In these initialisers a plain name is the parameter, and the constant has to be qualified
// because the member notFound hides it. Passing false gives the series its NotFound counter alone.
DispatchMetrics::Adapter::Adapter(DispatchMetrics& metrics, const string& name) :
    name(name),
    notFound(metrics, name, DispatchMetrics::notFound, false),
    unresolved(new Unresolved(metrics, *this))
{
}

// One object serves all connections of an adapter, so it keeps no state of a single connection:
// the open gauge is the balance of the Accepted and Closed calls.
class DispatchMetrics::Connection : public ConnectionFigures
{
public:
    Connection(DispatchMetrics& metrics, const Labels& labels) :
        open_(metrics.connectionsOpen_.Add(labels)),
        accepted_(metrics.connectionsAccepted_.Add(labels)),
        received_(metrics.received_.Add(labels)),
        sent_(metrics.sent_.Add(labels))
    {
    }

    virtual void Accepted()
    {
        accepted_.Increment();
        open_.Increment();
    }

    virtual void Closed() { open_.Decrement(); }
    virtual void Received(int64_t bytes) { received_.Increment(static_cast<double>(bytes)); }
    virtual void Sent(int64_t bytes) { sent_.Increment(static_cast<double>(bytes)); }

private:
    Gauge& open_;
    Counter& accepted_;
    Counter& received_;
    Counter& sent_;
};

// The families with labels start empty and gain series as adapters and operations appear. The
// thread metrics have no labels: Add({}) creates their one series at once, so they read 0 before
// the pool reports anything. The families are registered through registry_, which must therefore
// be initialised before them.
DispatchMetrics::DispatchMetrics(const shared_ptr<Registry>& registry) :
    registry_(registry),
    dispatches_(BuildCounter()
                    .Name("tavix_dispatches_total")
                    .Help("Dispatches completed, by adapter, operation and outcome (success, user_exception, "
                          "not_found, ice_error)")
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
    received_(BuildCounter()
                  .Name("tavix_received_bytes_total")
                  .Help("Bytes read from the adapter's incoming connections, by adapter")
                  .Register(*registry_)),
    sent_(BuildCounter()
              .Name("tavix_sent_bytes_total")
              .Help("Bytes written to the adapter's incoming connections, by adapter")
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
                      .Add({})),
    threadsMax_(BuildGauge()
                    .Name("tavix_server_threads_max")
                    .Help("The most threads the server thread pool may have (Ice.ThreadPool.Server.SizeMax)")
                    .Register(*registry_)
                    .Add({})),
    exhausted_(BuildCounter()
                   .Name("tavix_server_threads_exhausted_seconds_total")
                   .Help("Seconds in which every thread the server thread pool may have was in use, so a "
                         "request that came then waited for one; counted as each such period ends")
                   .Register(*registry_)
                   .Add({}))
{
}

// Defaulted here because destroying the maps' unique_ptrs needs the complete nested classes, which
// are defined in this file.
DispatchMetrics::~DispatchMetrics() = default;

// Finds where a dispatch about to start is to be reported. A known operation gets its own figures;
// another gets the adapter's unresolved ones, which sort it out at the end. A shared lock is
// enough for an adapter already known, so concurrent dispatches do not hold each other up here.
DispatchFigures&
DispatchMetrics::Dispatches(const string& adapter, const string& operation)
{
    {
        shared_lock<shared_mutex> lock(mutex_);
        const auto found = adapters_.find(adapter);
        if (found != adapters_.end())
        {
            const auto known = found->second->operations.find(operation);
            // The cast gives both branches a common type, as Operation and Unresolved are related
            // only through DispatchFigures.
            return known != found->second->operations.end() ? static_cast<DispatchFigures&>(*known->second)
                                                            : *found->second->unresolved;
        }
    }
    // The shared lock has been released by now: AdapterOf takes the same mutex exclusively and
    // would deadlock under it.
    return *AdapterOf(adapter).unresolved;
}

DispatchMetrics::Adapter&
DispatchMetrics::AdapterOf(const string& adapter)
{
    lock_guard<shared_mutex> lock(mutex_);
    unique_ptr<Adapter>& series = adapters_[adapter];
    // Another thread may have created the adapter between the shared lock of Dispatches and this
    // one, so the entry is tested again under the exclusive lock.
    if (!series)
    {
        series.reset(new Adapter(*this, LabelValue(adapter)));
    }
    return *series;
}

// Called when a dispatch ends with an answer other than not found, so a name gets a series once a
// servant has answered to it. It takes the mutex itself and must not be called with it held.
DispatchMetrics::Operation&
DispatchMetrics::Resolve(Adapter& adapter, const string& operation)
{
    lock_guard<shared_mutex> lock(mutex_);
    // Several first calls of one operation can be under way together; the first to end creates the
    // series and the others find it here.
    const auto known = adapter.operations.find(operation);
    if (known != adapter.operations.end())
    {
        return *known->second;
    }
    const bool reserved = operation == notFound || operation == unresolved || operation == other;
    // The limits bound both the memory and the number of series an adapter can cause. A name
    // refused here is not found by Dispatches either, so each of its calls passes through the
    // unresolved figures and comes back here.
    if (adapter.operations.size() < maxOperationsPerAdapter && operation.size() <= maxOperationLength && !reserved)
    {
        unique_ptr<Operation>& series = adapter.operations[operation];
        series.reset(new Operation(*this, adapter, LabelValue(operation)));
        return *series;
    }
    // Not kept by name: every name past the cap, or too long, would otherwise stay in memory.
    if (!adapter.other)
    {
        adapter.other.reset(new Operation(*this, adapter, other));
    }
    return *adapter.other;
}

// Kept apart from adapters_, so that an adapter with connections but no dispatches yet shows no
// dispatch series.
ConnectionFigures&
DispatchMetrics::Connections(const string& adapter)
{
    lock_guard<shared_mutex> lock(mutex_);
    unique_ptr<Connection>& series = connectionSeries_[adapter];
    if (!series)
    {
        series.reset(new Connection(*this, {{"adapter", LabelValue(adapter)}}));
    }
    return *series;
}

void
DispatchMetrics::ThreadLimit(int sizeMax)
{
    // ThreadBusy compares its count with this value, so it has to be set before the threads are
    // reported busy for a period of exhaustion to be noticed.
    sizeMax_ = sizeMax;
    threadsMax_.Set(sizeMax);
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
    // Called one at a time, under the pool's mutex: plain loads and stores of the count (no
    // read-modify-write), and the clock read only where a period with no thread left begins
    // or ends, keep what is added to the pool's critical section small.
    const int inUse = inUse_.load(memory_order_relaxed);
    const int sizeMax = sizeMax_.load(memory_order_relaxed);
    if (busy)
    {
        threadsInUse_.Increment();
        inUse_.store(inUse + 1, memory_order_relaxed);
        // Equality picks out the one step that takes the last thread: with a limit of 4, the
        // change from 3 to 4 starts the period.
        if (inUse + 1 == sizeMax)
        {
            // Stored as a bare tick count, which an atomic can hold; the branch below rebuilds the
            // duration from it. The steady clock keeps a change of the system time out of the
            // measurement.
            exhaustedSince_.store(chrono::steady_clock::now().time_since_epoch().count(), memory_order_relaxed);
        }
    }
    else
    {
        threadsInUse_.Decrement();
        inUse_.store(inUse - 1, memory_order_relaxed);
        // inUse is still the count before this thread became idle, so equality means the period
        // ends now: with a limit of 4, the change from 4 to 3 adds its seconds to the counter.
        if (inUse == sizeMax)
        {
            const chrono::steady_clock::duration since(exhaustedSince_.load(memory_order_relaxed));
            exhausted_.Increment(
                chrono::duration<double>(chrono::steady_clock::now().time_since_epoch() - since).count());
        }
    }
}
