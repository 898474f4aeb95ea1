// The table of the kernel's settings on its own: every documented setting with a good value
// passes in silence; each misspelling and each bad value gives exactly its one line.

#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std;

namespace
{

vector<string>
ProblemsOf(const vector<pair<string, string>>& settings)
{
    const Ice::PropertiesPtr properties = Ice::createProperties();
    for (const auto& s : settings)
    {
        properties->setProperty(s.first, s.second);
    }
    return Tavix::Settings::Problems(properties);
}

// Each documented setting, with values its documentation allows.
TEST(Settings, EveryDocumentedSettingWithAGoodValueGivesNoWarning)
{
    const vector<pair<string, string>> good = {
        {"Tavix.BusinessWait", "5"},
        {"Tavix.BusinessWait", "-1"},
        {"Tavix.BusinessWait", "0"},
        {"Tavix.Metrics.Endpoint", "127.0.0.1:9464"},
        {"Tavix.ReadyAdapters", "Hello Admin"},
        {"Tavix.Service", "1"},
        {"Tavix.ShutdownTimeout", "20"},
        {"Tavix.ShutdownTimeout", "0"},
        {"Tavix.Trace.Lifecycle", "1"},
        {"Tavix.Trace.Lifecycle", "0"},
        {"Tavix.Trace.SlowDispatch", "50"},
        {"Tavix.Trace.SlowDispatch", "0"},
        {"Tavix.Warn.UnknownProperties", "1"},
        {"Tavix.Warn.UnknownProperties", "0"},
    };
    for (const auto& s : good)
    {
        EXPECT_EQ(vector<string>(), ProblemsOf({s})) << s.first << "=" << s.second;
    }
    // All at once, and beside properties that are not the kernel's.
    EXPECT_EQ(vector<string>(), ProblemsOf({{"Tavix.Trace.Lifecycle", "1"},
                                            {"Tavix.ShutdownTimeout", "20"},
                                            {"Tavix.ReadyAdapters", "Hello"},
                                            {"Ice.Trace.Network", "1"},
                                            {"Hello.Endpoints", "tcp -p 0"},
                                            {"TavixLike.Setting", "1"}}));
}

// The settings the README's and docs/deploy.md's tables document: each is in the library's
// table, so none is warned of as unknown.
TEST(Settings, EverySettingTheDocumentationListsIsKnown)
{
    set<string> documented;
    for (const char* doc : {"/README.md", "/docs/deploy.md"})
    {
        ifstream in(string(TAVIX_SOURCE_DIR) + doc);
        ASSERT_TRUE(in) << doc;
        const regex row("^\\| `(Tavix\\.[A-Za-z.]+)` \\|");
        for (string line; getline(in, line);)
        {
            smatch m;
            if (regex_search(line, m, row))
            {
                documented.insert(m[1]);
            }
        }
    }
    EXPECT_GE(documented.size(), 7u);
    for (const string& name : documented)
    {
        EXPECT_EQ(vector<string>(), ProblemsOf({{name, "1"}})) << name;
    }
}

TEST(Settings, EachMisspellingAndBadValueGivesItsOneLine)
{
    const struct
    {
        string name;
        string value;
        string line; // empty: no line
    } cases[] = {
        {"Tavix.ShutdownTimout", "20", "unknown property Tavix.ShutdownTimout (did you mean Tavix.ShutdownTimeout?)"},
        {"Tavix.Trace.Lifecycel", "1", "unknown property Tavix.Trace.Lifecycel (did you mean Tavix.Trace.Lifecycle?)"},
        {"Tavix.shutdowntimeout", "20", "unknown property Tavix.shutdowntimeout (did you mean Tavix.ShutdownTimeout?)"},
        {"Tavix.ReadyAdapter", "Hello", "unknown property Tavix.ReadyAdapter (did you mean Tavix.ReadyAdapters?)"},
        {"Tavix.Trace.SlowDispatches", "50",
         "unknown property Tavix.Trace.SlowDispatches (did you mean Tavix.Trace.SlowDispatch?)"},
        {"Tavix.Metrics.Endpoints", "127.0.0.1:0",
         "unknown property Tavix.Metrics.Endpoints (did you mean Tavix.Metrics.Endpoint?)"},
        {"Tavix.TRACE.LIFECYCLE", "1", "unknown property Tavix.TRACE.LIFECYCLE (did you mean Tavix.Trace.Lifecycle?)"},
        {"tavix.trace.lifecycle", "1", "unknown property tavix.trace.lifecycle (did you mean Tavix.Trace.Lifecycle?)"},
        {"TAVIX.BusinessWait", "5", "unknown property TAVIX.BusinessWait (did you mean Tavix.BusinessWait?)"},
        {"Tavix.Nothing.Like.It", "1", "unknown property Tavix.Nothing.Like.It"},
        {"Tavix.Service", "true", "Tavix.Service=true is not a whole number: using the default"},
        {"Tavix.ShutdownTimeout", "abc", "Tavix.ShutdownTimeout=abc is not a whole number: using 0"},
        {"Tavix.ShutdownTimeout", "1.5", "Tavix.ShutdownTimeout=1.5 is not a whole number: using 0"},
        {"Tavix.ShutdownTimeout", "-3", "Tavix.ShutdownTimeout=-3 is negative: using 0"},
        {"Tavix.BusinessWait", "soon", "Tavix.BusinessWait=soon is not a whole number: using 5"},
        {"Tavix.Trace.Lifecycle", "yes", "Tavix.Trace.Lifecycle=yes is not a whole number: using 0"},
        {"Tavix.Trace.SlowDispatch", "50ms", "Tavix.Trace.SlowDispatch=50ms is not a whole number: using 0"},
        {"Tavix.Trace.SlowDispatch", "-50", "Tavix.Trace.SlowDispatch=-50 is negative: using 0"},
        {"Tavix.Warn.UnknownProperties", "off", "Tavix.Warn.UnknownProperties=off is not a whole number: using 1"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(vector<string>({c.line}), ProblemsOf({{c.name, c.value}})) << c.name << "=" << c.value;
    }
}

TEST(Settings, WarnUnknownPropertiesZeroSilencesUnknownNamesOnly)
{
    EXPECT_EQ(vector<string>(), ProblemsOf({{"Tavix.Warn.UnknownProperties", "0"}, {"Tavix.ShutdownTimout", "20"}}));
    EXPECT_EQ(vector<string>({"Tavix.ShutdownTimeout=-1 is negative: using 0"}),
              ProblemsOf({{"Tavix.Warn.UnknownProperties", "0"}, {"Tavix.ShutdownTimeout", "-1"}}));
}

// What the kernel reads is what the warning says it uses.
TEST(Settings, NumberIsTheValueTheWarningNames)
{
    const struct
    {
        string name;
        string value;
        int used;
    } cases[] = {
        {"Tavix.ShutdownTimeout", "20", 20},     {"Tavix.ShutdownTimeout", "-3", 0}, {"Tavix.ShutdownTimeout", "x", 0},
        {"Tavix.BusinessWait", "-1", -1},        {"Tavix.BusinessWait", "x", 5},     {"Tavix.BusinessWait", "", 5},
        {"Tavix.Warn.UnknownProperties", "", 1},
    };
    for (const auto& c : cases)
    {
        const Ice::PropertiesPtr properties = Ice::createProperties();
        properties->setProperty(c.name, c.value);
        EXPECT_EQ(c.used, Tavix::Settings::Number(properties, c.name)) << c.name << "=" << c.value;
    }
}

// The one reading every part takes: each field means what the warnings say, and Ice's own
// settings are read as Ice reads them, with no second warning.
TEST(Settings, ReadGivesEachPartTheValueTheWarningNames)
{
    const Ice::PropertiesPtr properties = Ice::createProperties();
    properties->setProperty("Tavix.ShutdownTimeout", "5s");
    properties->setProperty("Tavix.BusinessWait", "-1");
    properties->setProperty("Tavix.ReadyAdapters", "Hello  Admin");
    properties->setProperty("Tavix.Service", "2");
    properties->setProperty("Tavix.Trace.Lifecycle", "1");
    properties->setProperty("Tavix.Trace.SlowDispatch", "-4");
    properties->setProperty("Tavix.Metrics.Endpoint", "127.0.0.1:0");
    properties->setProperty("Tavix.Metrics.AllowFrom", "127.0.0.1, 10.0.0.0/8 ::1");
    properties->setProperty("Tavix.Metrics.UsersFile", "/etc/tavix/users");
    properties->setProperty("Ice.Nohup", "abc");
    properties->setProperty("Ice.PrintStackTraces", "1");
    const Tavix::RunSettings s = Tavix::Settings::Read(properties);
    EXPECT_EQ(0, s.shutdownTimeout);
    EXPECT_EQ(-1, s.businessWait);
    EXPECT_EQ((vector<string>{"Hello", "Admin"}), s.readyAdapters);
    EXPECT_EQ(1, s.service);
    EXPECT_TRUE(s.traceLifecycle);
    EXPECT_EQ(0, s.slowDispatchMs);
    EXPECT_EQ("127.0.0.1:0", s.metrics.endpoint);
    EXPECT_EQ((vector<string>{"127.0.0.1", "10.0.0.0/8", "::1"}), s.metrics.allowFrom);
    EXPECT_EQ("/etc/tavix/users", s.metrics.usersFile);
    EXPECT_EQ("", s.metrics.certFile);
    EXPECT_FALSE(s.nohup);
    EXPECT_TRUE(s.printStackTraces);
    EXPECT_EQ((vector<string>{"Tavix.ShutdownTimeout=5s is not a whole number: using 0",
                              "Tavix.Trace.SlowDispatch=-4 is negative: using 0"}),
              s.problems);

    const Tavix::RunSettings unset = Tavix::Settings::Read(Ice::createProperties());
    EXPECT_EQ(-1, unset.service);
    EXPECT_EQ(5, unset.businessWait);
    EXPECT_TRUE(unset.problems.empty());
}

// The server thread pool's bounds as Ice's pool takes them, for the figures beside its
// threads: Size at least 1, SizeMax unset or below Size meaning Size, -1 one per processor.
TEST(Settings, TheServerPoolsBoundsAreReadAsIceTakesThem)
{
    const int processors = static_cast<int>(thread::hardware_concurrency());
    const struct
    {
        const char* size;    // "": unset
        const char* sizeMax; // "": unset
        int threads;
        int threadsMax;
    } cases[] = {
        {"", "", 1, 1},   {"4", "", 4, 4},  {"4", "16", 4, 16},
        {"4", "2", 4, 4}, {"0", "", 1, 1},  {"-3", "2", 1, 2},
        {"x", "3", 1, 3}, {"2", "x", 2, 2}, {"1", "-1", 1, max(1, processors)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(string("Size=") + c.size + " SizeMax=" + c.sizeMax);
        const Ice::PropertiesPtr properties = Ice::createProperties();
        properties->setProperty("Ice.ThreadPool.Server.Size", c.size);
        properties->setProperty("Ice.ThreadPool.Server.SizeMax", c.sizeMax);
        const Tavix::RunSettings s = Tavix::Settings::Read(properties);
        EXPECT_EQ(c.threads, s.serverThreads);
        EXPECT_EQ(c.threadsMax, s.serverThreadsMax);
        // Ice warns of these itself.
        EXPECT_TRUE(s.problems.empty());
    }
}

}

// A Windows service's start and stop are never unbounded: 0 or unset takes the service's bound,
// a value of the operator's stands; a console run keeps what was read.
TEST(Settings, AServiceBoundsItsStartAndItsStop)
{
    const struct
    {
        const char* start;
        const char* shutdown;
        int serviceStart;
        int serviceShutdown;
        int consoleStart;
        int consoleShutdown;
    } cases[] = {
        {"", "", Tavix::Settings::serviceStartTimeout, Tavix::Settings::serviceShutdownTimeout, 0, 0},
        {"0", "0", Tavix::Settings::serviceStartTimeout, Tavix::Settings::serviceShutdownTimeout, 0, 0},
        {"-4", "x", Tavix::Settings::serviceStartTimeout, Tavix::Settings::serviceShutdownTimeout, 0, 0},
        {"90", "7", 90, 7, 90, 7},
    };
    for (const auto& c : cases)
    {
        const Ice::PropertiesPtr properties = Ice::createProperties();
        properties->setProperty("Tavix.StartTimeout", c.start);
        properties->setProperty("Tavix.ShutdownTimeout", c.shutdown);
        const Tavix::RunSettings console = Tavix::Settings::Read(properties);
        const Tavix::RunSettings service = Tavix::Settings::ForService(console);
        EXPECT_EQ(c.consoleStart, console.startTimeout) << c.start;
        EXPECT_EQ(c.consoleShutdown, console.shutdownTimeout) << c.shutdown;
        EXPECT_EQ(c.serviceStart, service.startTimeout) << c.start;
        EXPECT_EQ(c.serviceShutdown, service.shutdownTimeout) << c.shutdown;
    }
}
