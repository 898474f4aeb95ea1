// The table of the kernel's settings on its own: every documented setting with a good value
// passes in silence; each misspelling and each bad value gives exactly its one line.

#include "Child.h"
#include "settings/Configuration.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#    include <arpa/inet.h>
#    include <netinet/in.h>
#endif

#include <cstring>
#include <fstream>
#include <map>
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

// Builds a fresh property set on each call, so nothing carries over from one case to the next. The
// tests compare the whole returned vector, so an extra line, a missing one or a changed order
// fails them as surely as different wording does.
vector<string>
ProblemsOf(const vector<pair<string, string>>& settings)
{
    const Ice::PropertiesPtr properties = Ice::createProperties();
    for (const auto& s : settings)
    {
        // Setting a name again replaces its value: two pairs with the same name in one call would
        // leave just the later one to be checked.
        properties->setProperty(s.first, s.second);
    }
    return Tavix::Settings::Problems(properties);
}

// The error of an endpoint that is not one.
string
NotAnEndpoint(const char* endpoint)
{
    return "Tavix.Metrics.Endpoint=" + string(endpoint) +
           " is not an address and port (such as 127.0.0.1:9464 or [::1]:9464)";
}

// Each documented setting, with values its documentation allows.
TEST(Settings, EveryDocumentedSettingWithAGoodValueGivesNoWarning)
{
    const vector<pair<string, string>> good = {
        {"Tavix.BusinessWait", "5"},
        {"Tavix.BusinessWait", "-1"},
        {"Tavix.BusinessWait", "0"},
        {"Tavix.EndWithParent", "1"},
        {"Tavix.EndWithParent", "0"},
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

// A row of a documentation's settings table: the name and its default column.
struct DocumentedSetting
{
    string doc;
    string name;
    string fallback;
};

vector<DocumentedSetting>
DocumentedSettings(const char* doc)
{
    vector<DocumentedSetting> rows;
    ifstream in(string(TAVIX_SOURCE_DIR) + doc);
    EXPECT_TRUE(in) << doc;
    const regex row("^\\| `(Tavix\\.[A-Za-z.]+)` \\| ([^|]*) \\|");
    for (string line; getline(in, line);)
    {
        smatch m;
        if (regex_search(line, m, row))
        {
            rows.push_back(DocumentedSetting{doc, m[1], m[2]});
        }
    }
    return rows;
}

// The settings the README's and docs/deploy.md's tables document: each is in the library's
// table, so none is warned of as unknown.
TEST(Settings, EverySettingTheDocumentationListsIsKnown)
{
    set<string> documented;
    for (const char* doc : {"/README.md", "/docs/deploy.md"})
    {
        for (const DocumentedSetting& d : DocumentedSettings(doc))
        {
            documented.insert(d.name);
        }
    }
    EXPECT_GE(documented.size(), 7u);
    for (const string& name : documented)
    {
        EXPECT_EQ(vector<string>(), ProblemsOf({{name, "1"}})) << name;
    }
}

// docs/deploy.md is the reference of every setting: none the library reads is missing there.
TEST(Settings, EverySettingOfTheTableIsDocumented)
{
    set<string> documented;
    for (const DocumentedSetting& d : DocumentedSettings("/docs/deploy.md"))
    {
        documented.insert(d.name);
    }
    for (const Tavix::Settings::Known& k : Tavix::Settings::Table())
    {
        EXPECT_TRUE(k.ice || documented.count(k.name)) << k.name << " is not in a table of docs/deploy.md";
    }
}

// The default a table of the docs gives is the value the library reads when the setting is
// unset: the number for a number, "empty" for a text or a switch. A default the docs describe
// in words (the service's name, `auto`) is the install's to choose from an empty setting.
TEST(Settings, EachDocumentedDefaultIsTheOneTheLibraryReads)
{
    map<string, string> fallbacks;
    for (const Tavix::Settings::Known& k : Tavix::Settings::Table())
    {
        fallbacks[k.name] = k.fallback;
    }
    const regex number("-?[0-9]+");
    for (const char* doc : {"/README.md", "/docs/deploy.md"})
    {
        for (const DocumentedSetting& d : DocumentedSettings(doc))
        {
            SCOPED_TRACE(d.doc + ": " + d.name + " | " + d.fallback);
            ASSERT_TRUE(fallbacks.count(d.name));
            if (regex_match(d.fallback, number))
            {
                EXPECT_EQ(d.fallback, fallbacks[d.name]);
            }
            else
            {
                EXPECT_EQ("", fallbacks[d.name]);
            }
        }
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
        // Two pairs of neighbours swapped: two edits, where four substitutions would be too far.
        {"Tavix.BsuinessWiat", "5", "unknown property Tavix.BsuinessWiat (did you mean Tavix.BusinessWait?)"},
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
    // The same misspelling gives a line in the cases above, so the silence here comes from the
    // switch.
    EXPECT_EQ(vector<string>(), ProblemsOf({{"Tavix.Warn.UnknownProperties", "0"}, {"Tavix.ShutdownTimout", "20"}}));
    EXPECT_EQ(vector<string>({"Tavix.ShutdownTimeout=-1 is negative: using 0"}),
              ProblemsOf({{"Tavix.Warn.UnknownProperties", "0"}, {"Tavix.ShutdownTimeout", "-1"}}));
}

// What the kernel reads is what the warning says it uses. Tavix.Service is a switch: on for a
// positive number, off for any other number, neither without a number.
TEST(Settings, NumberIsTheValueTheWarningNames)
{
    const struct
    {
        string name;
        string value;
        int used;
    } cases[] = {
        {"Tavix.ShutdownTimeout", "20", 20},
        {"Tavix.ShutdownTimeout", "-3", 0},
        {"Tavix.ShutdownTimeout", "x", 0},
        {"Tavix.BusinessWait", "-1", -1},
        {"Tavix.BusinessWait", "x", 5},
        {"Tavix.BusinessWait", "", 5},
        {"Tavix.Warn.UnknownProperties", "", 1},
        {"Tavix.Service", "2", 1},
        {"Tavix.Service", "-1", 0},
        {"Tavix.Service", "x", -1},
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

// Ice's own settings that the trace and a service's logs take, read as Ice left them: the
// files of --Ice.Config in Ice's order, none for a --Ice.Config without a value.
TEST(Settings, IcesFilesAreReadAsIceListsThem)
{
    const struct
    {
        const char* config;
        vector<string> files;
    } cases[] = {
        {"", {}},
        {"1", {}},
        {"a.cfg", {"a.cfg"}},
        {"a.cfg,b.cfg", {"a.cfg", "b.cfg"}},
        {"a.cfg,,b.cfg,", {"a.cfg", "b.cfg"}},
    };
    for (const auto& c : cases)
    {
        const Ice::PropertiesPtr properties = Ice::createProperties();
        properties->setProperty("Ice.Config", c.config);
        properties->setProperty("Ice.LogFile", "server.log");
        const Tavix::RunSettings s = Tavix::Settings::Read(properties);
        EXPECT_EQ(c.files, s.configFiles) << c.config;
        EXPECT_EQ("server.log", s.logFile);
        EXPECT_TRUE(s.problems.empty());
    }
}

// The metrics endpoint as the endpoint takes it: an IPv4 address as inet_pton reads one (four
// decimal octets, no leading zero), or an IPv6 one in brackets, and a port of up to five
// digits; anything else is the error that fails the start, and no warning.
TEST(Settings, TheMetricsEndpointIsAnIPv4AddressAndAPort)
{
    const struct
    {
        const char* endpoint;
        bool valid;
        uint32_t address;
        int port;
    } cases[] = {
        {"127.0.0.1:9464", true, 0x7f000001, 9464},
        {"0.0.0.0:0", true, 0, 0},
        {"255.255.255.255:65535", true, 0xffffffff, 65535},
        {"10.1.2.3:00080", true, 0x0a010203, 80},
        {"nonsense", false, 0, 0},
        {"127.0.0.1", false, 0, 0},
        {"127.0.0.1:", false, 0, 0},
        {":9464", false, 0, 0},
        {"127.0.0.1:65536", false, 0, 0},
        {"127.0.0.1:123456", false, 0, 0},
        {"127.0.0.1:-1", false, 0, 0},
        {"127.0.0.1:+80", false, 0, 0},
        {"127.0.0.1:80 ", false, 0, 0},
        {" 127.0.0.1:80", false, 0, 0},
        {"localhost:9464", false, 0, 0},
        {"[127.0.0.1]:9464", false, 0, 0},
        {"127.0.0.01:9464", false, 0, 0},
        {"256.0.0.1:9464", false, 0, 0},
        {"1.2.3:9464", false, 0, 0},
        {"1.2.3.4.5:9464", false, 0, 0},
        {"1..2.3:9464", false, 0, 0},
        {"1.2.3.4.:9464", false, 0, 0},
        {"1234.2.3.4:9464", false, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.endpoint);
        const Ice::PropertiesPtr properties = Ice::createProperties();
        properties->setProperty("Tavix.Metrics.Endpoint", c.endpoint);
        const Tavix::RunSettings s = Tavix::Settings::Read(properties);
        EXPECT_EQ(c.endpoint, s.metrics.endpoint);
        EXPECT_EQ(c.valid, s.metrics.valid);
        EXPECT_EQ(c.address, s.metrics.address);
        EXPECT_EQ(c.port, s.metrics.port);
        EXPECT_FALSE(s.metrics.ipv6);
        EXPECT_EQ(c.valid ? string() : NotAnEndpoint(c.endpoint), s.metrics.problem);
        EXPECT_TRUE(s.problems.empty());
    }
    const Tavix::RunSettings unset = Tavix::Settings::Read(Ice::createProperties());
    EXPECT_FALSE(unset.metrics.valid);
    EXPECT_EQ("", unset.metrics.problem);
}

#ifndef _WIN32
// An IPv6 address in brackets, read as inet_pton reads it (the system's reading is the test's
// oracle): the groups, "::" once for zeros, an IPv4 address as the last two groups.
TEST(Settings, TheMetricsEndpointTakesAnIPv6AddressInBrackets)
{
    const struct
    {
        const char* host;
        bool valid;
    } cases[] = {
        {"::1", true},
        {"::", true},
        {"1:2:3:4:5:6:7:8", true},
        {"fe80::a:b", true},
        {"2001:DB8::8:800:200C:417A", true},
        {"1::", true},
        {"::ffff:127.0.0.1", true},
        {"1:2:3:4:5:6:1.2.3.4", true},
        {"1:2:3:4:5:6:7::", true},
        {"", false},
        {":", false},
        {":::", false},
        {"1::2::3", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7", false},
        {"12345::1", false},
        {"g::1", false},
        {":1:2:3:4:5:6:7", false},
        {"1:2:3:4:5:6:7:", false},
        {"fe80::1%eth0", false},
        {"1.2.3.4::", false},
        {"::1.2.3", false},
        {"::127.0.0.01", false},
        {"127.0.0.1", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.host);
        in6_addr system;
        ASSERT_EQ(c.valid, inet_pton(AF_INET6, c.host, &system) == 1) << "the oracle disagrees with the table";
        const string endpoint = "[" + string(c.host) + "]:9464";
        const Ice::PropertiesPtr properties = Ice::createProperties();
        properties->setProperty("Tavix.Metrics.Endpoint", endpoint);
        const Tavix::RunSettings s = Tavix::Settings::Read(properties);
        EXPECT_EQ(c.valid, s.metrics.valid);
        EXPECT_EQ(c.valid, s.metrics.ipv6);
        EXPECT_EQ(c.valid ? string() : NotAnEndpoint(endpoint.c_str()), s.metrics.problem);
        if (c.valid)
        {
            EXPECT_EQ(c.host, s.metrics.host);
            EXPECT_EQ(9464, s.metrics.port);
            EXPECT_EQ(0, memcmp(system.s6_addr, s.metrics.address6.data(), 16));
        }
    }
    // The brackets are an IPv6 address's alone, and a port is still needed.
    for (const char* endpoint : {"::1:9464", "[::1]", "[::1]9464", "[::1:9464", "::1]:9464", "[]:9464"})
    {
        const Ice::PropertiesPtr properties = Ice::createProperties();
        properties->setProperty("Tavix.Metrics.Endpoint", endpoint);
        EXPECT_EQ(NotAnEndpoint(endpoint), Tavix::Settings::Read(properties).metrics.problem);
    }
}
#endif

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

namespace
{

Tavix::Configuration
ReadCommandLine(const Ice::StringSeq& args, std::function<bool(int)> asService)
{
    Tavix::ConfigurationSource source;
    source.args = args;
    source.asService = std::move(asService);
    return Tavix::ReadConfiguration(source);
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
        const Ice::StringSeq args = {"host", string("--Tavix.StartTimeout=") + c.start,
                                     string("--Tavix.ShutdownTimeout=") + c.shutdown};
        const Tavix::RunSettings console = ReadCommandLine(args, nullptr).settings;
        const Tavix::RunSettings service = ReadCommandLine(args, [](int) { return true; }).settings;
        EXPECT_EQ(c.consoleStart, console.startTimeout) << c.start;
        EXPECT_EQ(c.consoleShutdown, console.shutdownTimeout) << c.shutdown;
        EXPECT_EQ(c.serviceStart, service.startTimeout) << c.start;
        EXPECT_EQ(c.serviceShutdown, service.shutdownTimeout) << c.shutdown;
    }
}

// Whether the run is a service is asked with Tavix.Service as the whole configuration sets it,
// the command line over the file, and the answer decides the bounds.
TEST(Settings, TheReadingAsksWhetherTheRunIsAServiceWithItsTavixService)
{
    TavixTest::TempDir dir;
    const struct
    {
        const char* file;   // the runner's file's Tavix.Service line, or ""
        const char* option; // the command line's, or ""
        int asked;          // what the question is given
    } cases[] = {
        {"", "", -1},
        {"Tavix.Service=1", "", 1},
        {"Tavix.Service=1", "--Tavix.Service=0", 0},
        {"", "--Tavix.Service=1", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(string(c.file) + " " + c.option);
        for (const bool answer : {false, true})
        {
            Tavix::ConfigurationSource source;
            source.args = {"host"};
            if (*c.option)
            {
                source.args.push_back(c.option);
            }
            source.configFile = dir.Write("app.cfg", string(c.file) + "\n");
            int asked = 7;
            source.asService = [&asked, answer](int service) {
                asked = service;
                return answer;
            };
            const Tavix::Configuration configuration = Tavix::ReadConfiguration(source);
            EXPECT_EQ(c.asked, asked);
            EXPECT_EQ(answer, configuration.service);
            EXPECT_EQ(answer ? Tavix::Settings::serviceStartTimeout : 0, configuration.settings.startTimeout);
        }
    }
}

// A file Ice cannot read: no properties, and what Ice said, for the runner to report; the
// install reads the command line alone instead, and still says the file was not read.
TEST(Settings, AnUnreadableFileLeavesTheReadingToTheRunnerOrToTheCommandLine)
{
    TavixTest::TempDir dir;
    for (const bool commandLine : {false, true})
    {
        SCOPED_TRACE(commandLine ? "the command line instead" : "nothing instead");
        Tavix::ConfigurationSource source;
        source.args = {"host", "--Tavix.Service.Install=hello", "--Ice.Trace.Network=1"};
        source.configFile = dir.Path() + "/missing.cfg";
        source.commandLineIfUnreadable = commandLine;
        const Tavix::Configuration configuration = Tavix::ReadConfiguration(source);
        EXPECT_NE(string::npos, configuration.unreadable.find("missing.cfg")) << configuration.unreadable;
        EXPECT_EQ(commandLine, configuration.properties != 0);
        EXPECT_EQ(commandLine ? "hello" : "", configuration.settings.serviceInstall.install);
        if (commandLine)
        {
            EXPECT_EQ("1", configuration.properties->getProperty("Ice.Trace.Network"));
            EXPECT_EQ((Ice::StringSeq{"host", "--Tavix.Service.Install=hello"}), configuration.args);
        }
    }
    // Nor can the command line be read when it names a file that is not there.
    Tavix::ConfigurationSource source;
    source.args = {"host", "--Ice.Config=" + dir.Path() + "/other.cfg"};
    source.commandLineIfUnreadable = true;
    const Tavix::Configuration configuration = Tavix::ReadConfiguration(source);
    EXPECT_FALSE(configuration.properties);
    EXPECT_NE(string::npos, configuration.unreadable.find("other.cfg")) << configuration.unreadable;
}

// The run's own reading, when the launch could not read the files: the runner's properties,
// with the command line's --Tavix.* options on top and no file read again.
TEST(Settings, ARunnersPropertiesAreReadWithTheCommandLinesOptionsOnTop)
{
    const Ice::PropertiesPtr loaded = Ice::createProperties();
    loaded->setProperty("Tavix.BusinessWait", "3");
    loaded->setProperty("Tavix.Trace.Lifecycle", "1");
    Tavix::ConfigurationSource source;
    source.args = {"host", "--Tavix.BusinessWait=9"};
    source.configFile = "/nonexistent/app.cfg";
    source.loaded = loaded;
    const Tavix::Configuration configuration = Tavix::ReadConfiguration(source);
    EXPECT_EQ("", configuration.unreadable);
    EXPECT_EQ(9, configuration.settings.businessWait);
    EXPECT_TRUE(configuration.settings.traceLifecycle);
}
