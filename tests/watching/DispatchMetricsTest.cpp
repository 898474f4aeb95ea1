// The dispatch metrics on their own: one series per adapter and operation, and no more than
// the cap however many operation names the callers make up.

#include "metrics/DispatchMetrics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace std;

namespace
{

// The value of each series of a family, by its labels "adapter/operation".
map<string, double>
Series(prometheus::Registry& registry, const string& family)
{
    map<string, double> values;
    for (const prometheus::MetricFamily& f : registry.Collect())
    {
        if (f.name != family)
        {
            continue;
        }
        for (const prometheus::ClientMetric& m : f.metric)
        {
            map<string, string> labels;
            for (const prometheus::ClientMetric::Label& l : m.label)
            {
                labels[l.name] = l.value;
            }
            values[labels["adapter"] + "/" + labels["operation"]] =
                f.type == prometheus::MetricType::Counter ? m.counter.value : m.gauge.value;
        }
    }
    return values;
}

TEST(DispatchMetrics, CountsPerAdapterAndOperation)
{
    const auto registry = make_shared<prometheus::Registry>();
    Tavix::DispatchMetrics metrics(registry);
    for (int i = 0; i < 3; ++i)
    {
        Tavix::DispatchFigures& ping = metrics.Dispatches("A", "ping");
        ping.Started();
        ping.Ended(0.001, false);
    }
    Tavix::DispatchFigures& fail = metrics.Dispatches("B", "ping");
    fail.Started();
    EXPECT_EQ((map<string, double>{{"A/ping", 0}, {"B/ping", 1}}), Series(*registry, "tavix_dispatches_in_progress"));
    fail.Ended(0.5, true);
    EXPECT_EQ((map<string, double>{{"A/ping", 3}, {"B/ping", 1}}), Series(*registry, "tavix_dispatches_total"));
    EXPECT_EQ((map<string, double>{{"A/ping", 0}, {"B/ping", 1}}), Series(*registry, "tavix_dispatch_failures_total"));
    EXPECT_EQ((map<string, double>{{"A/ping", 0}, {"B/ping", 0}}), Series(*registry, "tavix_dispatches_in_progress"));
}

TEST(DispatchMetrics, OperationsPastTheCapShareOneSeries)
{
    const auto registry = make_shared<prometheus::Registry>();
    Tavix::DispatchMetrics metrics(registry);
    const size_t cap = Tavix::DispatchMetrics::maxOperationsPerAdapter;
    for (size_t i = 0; i < cap + 100; ++i)
    {
        metrics.Dispatches("A", "op" + to_string(i)).Ended(0.001, false);
    }
    // A name seen before the cap keeps its series; another adapter has a cap of its own.
    metrics.Dispatches("A", "op0").Ended(0.001, false);
    metrics.Dispatches("B", "op" + to_string(cap + 1)).Ended(0.001, false);

    const map<string, double> totals = Series(*registry, "tavix_dispatches_total");
    EXPECT_EQ(cap + 2, totals.size());
    EXPECT_EQ(2, totals.at("A/op0"));
    EXPECT_EQ(100, totals.at("A/(other)"));
    EXPECT_EQ(0u, totals.count("A/op" + to_string(cap)));
    EXPECT_EQ(1, totals.at("B/op" + to_string(cap + 1)));
}

}
