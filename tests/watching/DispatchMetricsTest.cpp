// The dispatch metrics on their own: one series per adapter, operation and outcome; names no
// servant has counted under one fixed label; no more than the cap however many names a
// servant that answers them all is called with; label values valid UTF-8 whatever the bytes.

#include "metrics/DispatchMetrics.h"

#include <gtest/gtest.h>
#include <prometheus/text_serializer.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace std;
using Tavix::DispatchOutcome;

namespace
{

// The value of each series of a family, by its labels "adapter/operation[/outcome]".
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
            const string key = labels["adapter"] + "/" + labels["operation"] +
                               (labels.count("outcome") ? "/" + labels["outcome"] : string());
            values[key] = f.type == prometheus::MetricType::Counter     ? m.counter.value
                          : f.type == prometheus::MetricType::Histogram ? m.histogram.sample_count
                                                                        : m.gauge.value;
        }
    }
    return values;
}

void
Dispatch(Tavix::DispatchMetrics& metrics, const string& adapter, const string& operation, DispatchOutcome outcome)
{
    Tavix::DispatchFigures& figures = metrics.Dispatches(adapter, operation);
    figures.Started();
    figures.Ended(operation, 0.001, outcome);
}

TEST(DispatchMetrics, CountsPerAdapterOperationAndOutcome)
{
    const auto registry = make_shared<prometheus::Registry>();
    Tavix::DispatchMetrics metrics(registry);
    for (int i = 0; i < 3; ++i)
    {
        Dispatch(metrics, "A", "ping", DispatchOutcome::Success);
    }
    Dispatch(metrics, "A", "ping", DispatchOutcome::IceError);
    Tavix::DispatchFigures& fail = metrics.Dispatches("B", "fail");
    fail.Started();
    EXPECT_EQ((map<string, double>{{"A/ping", 0}, {"A/(unresolved)", 0}, {"B/(unresolved)", 1}}),
              Series(*registry, "tavix_dispatches_in_progress"));
    fail.Ended("fail", 0.5, DispatchOutcome::UserException);
    // Once answered, an operation has its own series from the start of its dispatches.
    Tavix::DispatchFigures& again = metrics.Dispatches("B", "fail");
    again.Started();
    EXPECT_EQ((map<string, double>{{"A/ping", 0}, {"A/(unresolved)", 0}, {"B/fail", 1}, {"B/(unresolved)", 0}}),
              Series(*registry, "tavix_dispatches_in_progress"));
    again.Ended("fail", 0.5, DispatchOutcome::UserException);

    EXPECT_EQ((map<string, double>{{"A/ping/success", 3},
                                   {"A/ping/user_exception", 0},
                                   {"A/ping/ice_error", 1},
                                   {"A/(not found)/not_found", 0},
                                   {"B/fail/success", 0},
                                   {"B/fail/user_exception", 2},
                                   {"B/fail/ice_error", 0},
                                   {"B/(not found)/not_found", 0}}),
              Series(*registry, "tavix_dispatches_total"));
    EXPECT_EQ((map<string, double>{{"A/ping", 4}, {"A/(not found)", 0}, {"B/fail", 2}, {"B/(not found)", 0}}),
              Series(*registry, "tavix_dispatch_duration_seconds"));
}

// A twoway dispatch answered from memory takes about 13 us: the buckets tell 3 us, 13 us and
// 40 us apart, so that a quantile of fast dispatches is not an artefact of the first bucket.
TEST(DispatchMetrics, TheBucketsResolveAFastDispatch)
{
    const auto registry = make_shared<prometheus::Registry>();
    Tavix::DispatchMetrics metrics(registry);
    for (const double seconds : {0.000003, 0.000013, 0.00004})
    {
        Tavix::DispatchFigures& figures = metrics.Dispatches("A", "ping");
        figures.Started();
        figures.Ended("ping", seconds, DispatchOutcome::Success);
    }
    map<double, uint64_t> cumulative;
    for (const prometheus::MetricFamily& f : registry->Collect())
    {
        for (const prometheus::ClientMetric& m : f.metric)
        {
            if (f.name == "tavix_dispatch_duration_seconds" && m.histogram.sample_count == 3)
            {
                for (const prometheus::ClientMetric::Bucket& b : m.histogram.bucket)
                {
                    cumulative[b.upper_bound] = b.cumulative_count;
                }
            }
        }
    }
    ASSERT_FALSE(cumulative.empty());
    // The bucket each of the three is counted in, each one its own.
    EXPECT_EQ(1u, cumulative.at(0.000005));
    EXPECT_EQ(1u, cumulative.at(0.00001));
    EXPECT_EQ(2u, cumulative.at(0.000025));
    EXPECT_EQ(3u, cumulative.at(0.00005));
}

TEST(DispatchMetrics, NamesNoServantHasShareOneFixedSeries)
{
    const auto registry = make_shared<prometheus::Registry>();
    Tavix::DispatchMetrics metrics(registry);
    const size_t names = Tavix::DispatchMetrics::maxOperationsPerAdapter + 100;
    for (size_t i = 0; i < names; ++i)
    {
        Dispatch(metrics, "A", "made-up" + to_string(i), DispatchOutcome::NotFound);
    }
    // A real operation called afterwards still gets its own series; one that finds no
    // servant for its identity later counts as not found too.
    Dispatch(metrics, "A", "ping", DispatchOutcome::Success);
    Dispatch(metrics, "A", "ping", DispatchOutcome::NotFound);

    EXPECT_EQ((map<string, double>{{"A/(not found)/not_found", names + 1},
                                   {"A/ping/success", 1},
                                   {"A/ping/user_exception", 0},
                                   {"A/ping/ice_error", 0}}),
              Series(*registry, "tavix_dispatches_total"));
}

TEST(DispatchMetrics, OperationsPastTheCapShareOneSeries)
{
    const auto registry = make_shared<prometheus::Registry>();
    Tavix::DispatchMetrics metrics(registry);
    const size_t cap = Tavix::DispatchMetrics::maxOperationsPerAdapter;
    for (size_t i = 0; i < cap + 100; ++i)
    {
        Dispatch(metrics, "A", "op" + to_string(i), DispatchOutcome::Success);
    }
    // A name seen before the cap keeps its series; another adapter has a cap of its own.
    Dispatch(metrics, "A", "op0", DispatchOutcome::Success);
    Dispatch(metrics, "B", "op" + to_string(cap + 1), DispatchOutcome::Success);

    const map<string, double> durations = Series(*registry, "tavix_dispatch_duration_seconds");
    // A: the cap, "(other)" and "(not found)"; B: its operation and "(not found)".
    EXPECT_EQ(cap + 2 + 2, durations.size());
    EXPECT_EQ(2, durations.at("A/op0"));
    EXPECT_EQ(100, durations.at("A/(other)"));
    EXPECT_EQ(0u, durations.count("A/op" + to_string(cap)));
    EXPECT_EQ(1, durations.at("B/op" + to_string(cap + 1)));
}

// Names a servant that answers any name is called with, that no label may be made of: too
// long for a scrape to carry, or the library's own labels. Each is counted under "(other)",
// and none takes one of the adapter's named series.
TEST(DispatchMetrics, LongNamesAndTheLibrarysOwnLabelsAreCountedAsOther)
{
    const size_t most = Tavix::DispatchMetrics::maxOperationLength;
    const struct
    {
        string name;
        bool own; // a series of its own
    } cases[] = {
        {string(most, 'a'), true}, {string(most + 1, 'b'), false}, {string(64 * 1024, 'c'), false},
        {"(not found)", false},    {"(unresolved)", false},        {"(other)", false},
    };
    const auto registry = make_shared<prometheus::Registry>();
    Tavix::DispatchMetrics metrics(registry);
    size_t others = 0;
    for (const auto& c : cases)
    {
        Dispatch(metrics, "A", c.name, DispatchOutcome::Success);
        others += c.own ? 0 : 1;
    }
    const map<string, double> total = Series(*registry, "tavix_dispatches_total");
    EXPECT_EQ(others, total.at("A/(other)/success"));
    EXPECT_EQ(1, total.at("A/" + string(most, 'a') + "/success"));
    // Nothing of the callers' names but the one that fits: the other series are the library's.
    for (const auto& t : total)
    {
        const string operation = t.first.substr(2, t.first.rfind('/') - 2);
        EXPECT_TRUE(operation == string(most, 'a') || operation == "(other)" || operation == "(not found)")
            << t.first.substr(0, 200);
    }
    EXPECT_EQ(0u, total.count("A/(not found)/success"));
    // The cap still has room for as many real names as before.
    for (size_t i = 1; i < Tavix::DispatchMetrics::maxOperationsPerAdapter; ++i)
    {
        Dispatch(metrics, "A", "op" + to_string(i), DispatchOutcome::Success);
    }
    EXPECT_EQ(1, Series(*registry, "tavix_dispatches_total").at("A/op255/success"));
}

TEST(DispatchMetrics, LabelValuesAreValidUtf8WhateverTheBytes)
{
    const string r = "\xEF\xBF\xBD";
    const struct
    {
        string bytes;
        string value;
    } cases[] = {
        {"ping", "ping"},
        {"\xFF", r},
        {"a\xC3", "a" + r},                  // truncated sequence
        {"\xC0\xAF", r + r},                 // overlong '/'
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // past U+10FFFF
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {string("a\0b\n\x7F", 5), "a" + r + "b" + r + r},
        {"\"\\", "\"\\"}, // escaped by the text format, not replaced
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.value, Tavix::DispatchMetrics::LabelValue(c.bytes)) << c.bytes;
    }

    // A servant that answers any name: the scrape's text quotes each as the format wants.
    const auto registry = make_shared<prometheus::Registry>();
    Tavix::DispatchMetrics metrics(registry);
    Dispatch(metrics, "A", "\xFF\"\\\n", DispatchOutcome::Success);
    const string text = prometheus::TextSerializer().Serialize(registry->Collect());
    EXPECT_NE(string::npos, text.find("operation=\"" + r + "\\\"\\\\" + r + "\"")) << text;
}

// A single figure of the registry, 0 when it is not there.
double
Value(prometheus::Registry& registry, const string& family)
{
    const map<string, double> values = Series(registry, family);
    return values.empty() ? 0 : values.begin()->second;
}

// The pool's threads going busy and idle, a millisecond apart: the time counts only while
// every thread the pool may have is in use, and from where that began to where it ended.
TEST(DispatchMetrics, TheTimeWithNoThreadLeftIsCounted)
{
    const struct
    {
        const char* what;
        int sizeMax;
        vector<bool> busy; // each ThreadBusy, in order
        int exhaustedMs;   // the milliseconds counted (each step sleeps 1 ms first): at least this
        bool counted;
    } cases[] = {
        {"one thread, busy then idle", 1, {true, false}, 1, true},
        {"two threads, one busy", 2, {true, false}, 0, false},
        {"two threads, both busy then one idle", 2, {true, true, false, false}, 1, true},
        {"two threads, both busy twice", 2, {true, true, false, true, false, false}, 2, true},
        {"two threads, still both busy", 2, {true, true}, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto registry = make_shared<prometheus::Registry>();
        Tavix::DispatchMetrics metrics(registry);
        metrics.ThreadLimit(c.sizeMax);
        for (int i = 0; i < c.sizeMax; ++i)
        {
            metrics.ThreadAdded();
        }
        const auto began = chrono::steady_clock::now();
        for (const bool busy : c.busy)
        {
            this_thread::sleep_for(chrono::milliseconds(1));
            metrics.ThreadBusy(busy);
        }
        const double took = chrono::duration<double>(chrono::steady_clock::now() - began).count();
        EXPECT_EQ(c.sizeMax, Value(*registry, "tavix_server_threads_max"));
        const double exhausted = Value(*registry, "tavix_server_threads_exhausted_seconds_total");
        if (c.counted)
        {
            // At least the sleeps between the steps in which every thread was in use, and at
            // most the time the steps took.
            EXPECT_GE(exhausted, c.exhaustedMs / 1000.0);
            EXPECT_LE(exhausted, took);
        }
        else
        {
            EXPECT_EQ(0, exhausted);
        }
    }
}

}
