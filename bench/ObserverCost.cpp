// What the server's observer adds to each dispatch, without a network in the way: Ice's
// calls to it for one dispatch (getDispatchObserver, attach, reply, detach), on one thread
// and on 8 at once, with the metrics, with the slow-call threshold alone, and with both.
// The library's call path is otherwise unchanged, so this is the whole of its cost.

#include "instruments/ServerObserver.h"
#ifdef TAVIX_WITH_METRICS
#    include "metrics/DispatchMetrics.h"
#endif

#include <Ice/Ice.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{

Ice::CommunicatorHolder&
Communicator()
{
    static Ice::CommunicatorHolder holder(Ice::initialize());
    return holder;
}

// A dispatch as Ice describes it to the observer: an adapter, an identity, an operation.
Ice::Current&
TheCurrent()
{
    static Ice::Current current = [] {
        Ice::Current c;
        c.adapter = Communicator()->createObjectAdapter("");
        c.id = Ice::stringToIdentity("bench");
        c.operation = "ping";
        return c;
    }();
    return current;
}

void
Dispatch(benchmark::State& state, const Ice::Instrumentation::CommunicatorObserverPtr& observer)
{
    const Ice::Current& current = TheCurrent();
    for (auto _ : state)
    {
        const Ice::Instrumentation::DispatchObserverPtr o = observer->getDispatchObserver(current, 0);
        o->attach();
        o->reply(0);
        o->detach();
    }
}

#ifdef TAVIX_WITH_METRICS
std::shared_ptr<Tavix::ServerFigures>
Figures()
{
    static const auto registry = std::make_shared<prometheus::Registry>();
    static const auto figures = std::make_shared<Tavix::DispatchMetrics>(registry);
    return figures;
}

void
BM_Metrics(benchmark::State& state)
{
    static const Ice::Instrumentation::CommunicatorObserverPtr observer =
        new Tavix::ServerObserver(Figures(), std::chrono::milliseconds(0));
    Dispatch(state, observer);
}
BENCHMARK(BM_Metrics)->Threads(1)->Threads(8)->UseRealTime();

void
BM_MetricsAndSlowCalls(benchmark::State& state)
{
    static const Ice::Instrumentation::CommunicatorObserverPtr observer =
        new Tavix::ServerObserver(Figures(), std::chrono::milliseconds(50));
    Dispatch(state, observer);
}
BENCHMARK(BM_MetricsAndSlowCalls)->Threads(1)->Threads(8)->UseRealTime();
#endif

void
BM_SlowCallsOnly(benchmark::State& state)
{
    static const Ice::Instrumentation::CommunicatorObserverPtr observer =
        new Tavix::ServerObserver(nullptr, std::chrono::milliseconds(50));
    Dispatch(state, observer);
}
BENCHMARK(BM_SlowCallsOnly)->Threads(1)->Threads(8)->UseRealTime();

}

BENCHMARK_MAIN();
