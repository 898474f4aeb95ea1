// Watching a kernel in this process: the slow dispatch lines on the communicator's logger,
// a configuration file the runner cannot read, and a metrics endpoint it cannot serve.

#include "Child.h"
#include "Kernel.h"
#include "WatchedService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#ifndef _WIN32
#    include <csignal>
#    include <fcntl.h>
#    include <arpa/inet.h>
#    include <netinet/in.h>
#    include <poll.h>
#    include <sys/socket.h>
#    include <unistd.h>
#endif

using namespace std;
using namespace TavixTest;

namespace
{

// A kernel serving the Watched service, called from a client communicator of its own over
// TCP, so that each call is a remote dispatch with a caller's address.
class Watching : public testing::Test
{
protected:
    void SetUp() override
    {
        logger = InstallCaptureLogger();
        config = dir.Write("app.cfg", "Watched.Endpoints=tcp -h 127.0.0.1 -p 0\n");
    }

    // Runs the kernel with these options, calls calls(service) from the business function,
    // then stops it.
    void Run(initializer_list<string> options, function<void(const Watched::ServicePrx&)> calls)
    {
        vector<string> argv = {"host"};
        argv.insert(argv.end(), options.begin(), options.end());
        Argv args(argv);
        Tavix::CreateApplication(args.argc(), args.argv(), &config[0]);
        RunThenStop([&](Tavix::TavixApplication* app) {
            const Ice::ObjectPrx proxy = app->AddServantAndGetProxy(new WatchedService, "Watched", "service", "");
            Ice::CommunicatorHolder client(Ice::initialize());
            calls(Watched::ServicePrx::uncheckedCast(client->stringToProxy(proxy->ice_toString())));
        });
        ASSERT_TRUE(StartWithin(RunBusiness)) << logger->Errors();
    }

    // The slow dispatch lines, once the run has ended and so every dispatch with it.
    vector<string> SlowLines() const
    {
        vector<string> lines;
        for (const LogEntry& e : logger->Entries())
        {
            if (e.kind == LogEntry::Trace && e.text.find("slow dispatch") != string::npos)
            {
                lines.push_back(e.text);
            }
        }
        return lines;
    }

    TempDir dir;
    string config;
    CaptureLoggerPtr logger;
};

const regex slowLine("Tavix: slow dispatch: adapter=Watched identity=\"service\" facet=\"\" operation=\"([A-Za-z]+)\" "
                     "duration=([0-9]+)ms raised=(.*) remote=127\\.0\\.0\\.1:[0-9]+");

TEST_F(Watching, ACallOverTheThresholdGivesOneLineWithItsFields)
{
    Run({"--Tavix.Trace.SlowDispatch=50"}, [](const Watched::ServicePrx& service) { service->sleep(100, false); });
    const vector<string> lines = SlowLines();
    ASSERT_EQ(1u, lines.size()) << logger->Errors();
    smatch m;
    ASSERT_TRUE(regex_match(lines[0], m, slowLine)) << lines[0];
    EXPECT_EQ("sleep", m[1]);
    EXPECT_GE(stoi(m[2]), 100);
    EXPECT_EQ("no", m[3]);
}

// A user exception, an Ice exception by its Ice id, another by its C++ type.
TEST_F(Watching, ACallThatRaisesAfterTheThresholdSaysWhat)
{
    Run({"--Tavix.Trace.SlowDispatch=50"}, [](const Watched::ServicePrx& service) {
        EXPECT_THROW(service->sleep(100, true), Watched::Refused);
        EXPECT_THROW(service->sleepThenCrash(100, "ice"), Ice::UnknownLocalException);
        EXPECT_THROW(service->sleepThenCrash(100, "std"), Ice::UnknownException);
    });
    const vector<string> lines = SlowLines();
    ASSERT_EQ(3u, lines.size());
    const char* const raised[] = {"yes (user exception)", "yes (::Ice::InitializationException)",
                                  "yes (std::runtime_error)"};
    for (size_t i = 0; i < 3; ++i)
    {
        smatch m;
        ASSERT_TRUE(regex_match(lines[i], m, slowLine)) << lines[i];
        EXPECT_EQ(raised[i], m[3]);
    }
}

// Answers any operation on any facet after 100 ms; "addFacet" puts it at that facet too.
class SlowAnything : public Ice::Blobject
{
public:
    virtual bool ice_invoke(const vector<Ice::Byte>& in, vector<Ice::Byte>& out, const Ice::Current& current)
    {
        if (current.operation == "addFacet")
        {
            Ice::InputStream stream(current.adapter->getCommunicator(), in);
            string facet;
            stream.startEncapsulation();
            stream.read(facet);
            current.adapter->addFacet(this, current.id, facet);
        }
        else
        {
            this_thread::sleep_for(chrono::milliseconds(100));
        }
        Ice::OutputStream none(current.adapter->getCommunicator());
        none.startEncapsulation();
        none.endEncapsulation();
        none.finished(out);
        return true;
    }
};

// The identity, facet and operation are the caller's: quoted, with what would end the line
// or a field escaped, and bytes that are not UTF-8 shown in hex.
TEST_F(Watching, TheCallersFieldsAreEscaped)
{
    Argv args{"host", "--Tavix.Trace.SlowDispatch=50"};
    Tavix::CreateApplication(args.argc(), args.argv(), &config[0]);
    const string facet = "fa\"cet\n\xC3\xA9";
    const string operation = string("op\\\"\r\xFF\x01", 7);
    RunThenStop([&](Tavix::TavixApplication* app) {
        const Ice::ObjectPrx proxy = app->AddServantAndGetProxy(new SlowAnything, "Watched", "c\\/t/na\"me", "");
        Ice::CommunicatorHolder client(Ice::initialize());
        const Ice::ObjectPrx remote = client->stringToProxy(proxy->ice_toString());
        Ice::OutputStream params(client.communicator());
        params.startEncapsulation();
        params.write(facet);
        params.endEncapsulation();
        vector<Ice::Byte> in;
        params.finished(in);
        vector<Ice::Byte> out;
        ASSERT_TRUE(remote->ice_invoke("addFacet", Ice::Normal, in, out));
        ASSERT_TRUE(remote->ice_facet(facet)->ice_invoke(operation, Ice::Normal, vector<Ice::Byte>(), out));
    });
    ASSERT_TRUE(StartWithin(RunBusiness)) << logger->Errors();
    const vector<string> lines = SlowLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(string::npos, lines[0].find("identity=\"c\\/t/na\\\"me\" facet=\"fa\\\"cet\\n\xC3\xA9\" "
                                          "operation=\"op\\\\\\\"\\x0D\\xFF\\x01\" duration="))
        << lines[0];
}

// A threshold far above the calls' 1 ms, so that a loaded machine cannot make one of them slow.
TEST_F(Watching, CallsUnderTheThresholdGiveNoLine)
{
    Run({"--Tavix.Trace.SlowDispatch=10000"}, [](const Watched::ServicePrx& service) {
        for (int i = 0; i < 1000; ++i)
        {
            service->sleep(1, false);
        }
    });
    EXPECT_EQ(vector<string>(), SlowLines());
}

// The setting works from wherever Ice reads properties, each file layer included.
TEST_F(Watching, TheThresholdIsTakenFromEveryPlaceOfTheConfiguration)
{
    const string endpoints = "Watched.Endpoints=tcp -h 127.0.0.1 -p 0\n";
    const string extra = dir.Write("extra.cfg", "Tavix.Trace.SlowDispatch=50\n");
    const string onlyEndpoints = dir.Write("endpoints.cfg", endpoints);
    const struct
    {
        const char* where;
        string file;     // the runner's file
        string option;   // a command-line option
        const char* env; // ICE_CONFIG, when not null
    } places[] = {
        {"the runner's file", endpoints + "Tavix.Trace.SlowDispatch=50\n", "--Ice.Trace.Dispatch=0", nullptr},
        {"--Ice.Config", endpoints, "--Ice.Config=" + extra, nullptr},
        {"ICE_CONFIG", endpoints, "--Ice.Trace.Dispatch=0", extra.c_str()},
        {"the command line", endpoints, "--Tavix.Trace.SlowDispatch=50", nullptr},
        // CreateApplication given an empty name: no file of the runner's
        {"the command line without a file", "", "--Tavix.Trace.SlowDispatch=50", onlyEndpoints.c_str()},
    };
    for (const auto& place : places)
    {
        SCOPED_TRACE(place.where);
        logger = InstallCaptureLogger();
        config = place.file.empty() ? string() : dir.Write("app.cfg", place.file);
        if (place.env)
        {
            setenv("ICE_CONFIG", place.env, 1);
        }
        Run({place.option}, [](const Watched::ServicePrx& service) { service->sleep(100, false); });
        unsetenv("ICE_CONFIG");
        EXPECT_EQ(1u, SlowLines().size());
    }
}

// Unset or 0: no observer, so not a line for the slowest call.
TEST_F(Watching, NoThresholdNoLine)
{
    for (const string setting : {"--Tavix.Trace.SlowDispatch=0", "--Ice.Trace.Dispatch=0"})
    {
        Run({setting}, [](const Watched::ServicePrx& service) { service->sleep(100, false); });
    }
    EXPECT_EQ(vector<string>(), SlowLines());
}

// At the start of a run, on the run's logger: one warning per unknown name and bad value,
// and none from Ice for a value the kernel reads.
TEST_F(Watching, SettingsAreCheckedWhenTheRunBegins)
{
    for (const bool warnUnknown : {true, false})
    {
        SCOPED_TRACE(warnUnknown ? "unknown names warned of" : "Tavix.Warn.UnknownProperties=0");
        logger = InstallCaptureLogger();
        Run({"--Tavix.ShutdownTimout=20", "--Tavix.BusinessWait=soon", "--Tavix.ShutdownTimeout=-1",
             warnUnknown ? "--Tavix.Trace.Lifecycle=0" : "--Tavix.Warn.UnknownProperties=0"},
            [](const Watched::ServicePrx& service) { service->ping(); });
        vector<string> warnings;
        for (const LogEntry& e : logger->Entries())
        {
            if (e.kind == LogEntry::Warning)
            {
                warnings.push_back(e.text);
            }
        }
        vector<string> expected = {"Tavix.BusinessWait=soon is not a whole number: using 5",
                                   "Tavix.ShutdownTimeout=-1 is negative: using 0"};
        if (warnUnknown)
        {
            expected.push_back("unknown property Tavix.ShutdownTimout (did you mean Tavix.ShutdownTimeout?)");
        }
        EXPECT_EQ(expected, warnings);
    }
}

// The runner reports a file it cannot read in the same words whether or not a setting asks
// for the observer.
TEST_F(Watching, AMissingFileFailsAsWithoutTheSettings)
{
    string missing = dir.Path() + "/missing.cfg";
    vector<string> errors;
    for (const string setting : {"--Ice.Trace.Dispatch=0", "--Tavix.Trace.SlowDispatch=50"})
    {
        logger = InstallCaptureLogger();
        Argv args{"host", setting};
        Tavix::CreateApplication(args.argc(), args.argv(), &missing[0]);
        EXPECT_FALSE(StartWithin(RunBusiness));
        errors.push_back(logger->Errors());
        // The application stays for a retried Start; this test is done with it.
        dir.Write("missing.cfg", "");
        RunThenStop([](Tavix::TavixApplication*) {});
        EXPECT_TRUE(StartWithin(RunBusiness));
        remove(missing.c_str());
    }
    ASSERT_EQ(2u, errors.size());
    EXPECT_NE(string::npos, errors[0].find(missing)) << errors[0];
    EXPECT_EQ(errors[0], errors[1]);
}

#if TAVIX_TEST_WITH_METRICS && !defined(_WIN32)
// A port that a socket of this test listens on.
class HeldPort
{
public:
    HeldPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 1) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            port_ = ntohs(address.sin_port);
        }
    }
    ~HeldPort() { close(fd_); }
    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

struct EndpointCase
{
    const char* value; // "": the port that the test holds
    const char* why;
    // More settings, each "name=value"; {dir} is the test's directory, where files holds the
    // files it writes ("name=text").
    vector<string> more = {};
    vector<string> files = {};
};

void
PrintTo(const EndpointCase& c, ostream* out)
{
    *out << (c.value[0] ? c.value : "(the held port)") << " -> " << c.why;
}

class BadEndpoint : public Watching, public testing::WithParamInterface<EndpointCase>
{
};

// A bad endpoint, a port in use, an address not this machine's, a setting beside it that it
// cannot use: the run does not start, and the error names the setting and says which.
TEST_P(BadEndpoint, FailsTheStartNamingTheSettingAndWhy)
{
    HeldPort held;
    ASSERT_NE(0, held.Port());
    const EndpointCase& c = GetParam();
    const auto inDir = [this](string text) {
        const size_t at = text.find("{dir}");
        return at == string::npos ? text : text.replace(at, 5, dir.Path());
    };
    for (const string& file : c.files)
    {
        dir.Write(file.substr(0, file.find('=')), file.substr(file.find('=') + 1));
    }
    const string value = c.value[0] ? string(c.value) : "127.0.0.1:" + to_string(held.Port());
    vector<string> argv = {"host", "--Tavix.Metrics.Endpoint=" + value};
    for (const string& m : c.more)
    {
        argv.push_back("--" + inDir(m));
    }
    Argv args(argv);
    Tavix::CreateApplication(args.argc(), args.argv(), &config[0]);
    bool ran = false;
    RunThenStop([&](Tavix::TavixApplication*) { ran = true; });
    EXPECT_FALSE(StartWithin(RunBusiness));
    EXPECT_FALSE(ran);
    const string last = c.more.empty() ? string() : inDir(c.more.back());
    const string named = c.more.empty() ? "Tavix.Metrics.Endpoint=" + value : last.substr(0, last.find('='));
    EXPECT_NE(string::npos, logger->Errors().find(named)) << logger->Errors();
    EXPECT_NE(string::npos, logger->Errors().find(c.why)) << logger->Errors();
    EXPECT_EQ(0, logger->Count(Gbk::KernelStarted));
}

const char* const notAnEndpoint = "is not an address and port";
const char* const aHash = "$2b$05$utsQCq5pzFScG9jQy5r2Q.GMJ5ABCJm2scrQnt.0NNXGZJDgvwNtW"; // bcrypt, cost 5
INSTANTIATE_TEST_SUITE_P(
    Values, BadEndpoint,
    testing::Values(
        EndpointCase{"", "cannot listen there: the port is in use"},
        // TEST-NET-1: on no machine.
        EndpointCase{"192.0.2.1:9464", "the address is not one of this machine's"},
        EndpointCase{"nonsense", notAnEndpoint}, EndpointCase{"127.0.0.1", notAnEndpoint},
        EndpointCase{"127.0.0.1:65536", notAnEndpoint}, EndpointCase{"localhost:9464", notAnEndpoint},
        EndpointCase{"127.0.0.1:-1", notAnEndpoint}, EndpointCase{":9464", notAnEndpoint},
        // IPv6 in brackets only, and no IPv4 in them.
        EndpointCase{"::1:9464", notAnEndpoint}, EndpointCase{"[::1]", notAnEndpoint},
        EndpointCase{"[::1:9464", notAnEndpoint}, EndpointCase{"[127.0.0.1]:9464", notAnEndpoint},
        EndpointCase{"[]:9464", notAnEndpoint},
        // The allow-list: a typo would otherwise let everyone in.
        EndpointCase{"127.0.0.1:0",
                     "10.0.0.0/33 is not an address or a network",
                     {"Tavix.Metrics.AllowFrom=127.0.0.1 10.0.0.0/33"}},
        EndpointCase{
            "127.0.0.1:0", "example.org is not an address or a network", {"Tavix.Metrics.AllowFrom=example.org"}},
        // HTTPS needs a certificate and its key, client certificates HTTPS.
        EndpointCase{"127.0.0.1:0", "is set without Tavix.Metrics.KeyFile", {"Tavix.Metrics.CertFile={dir}/cert.pem"}},
        EndpointCase{"127.0.0.1:0", "is set without Tavix.Metrics.CertFile", {"Tavix.Metrics.KeyFile={dir}/key.pem"}},
        EndpointCase{"127.0.0.1:0", "client certificates need HTTPS", {"Tavix.Metrics.ClientCAFile={dir}/ca.pem"}},
        EndpointCase{"127.0.0.1:0",
                     ": cannot read it",
                     {"Tavix.Metrics.KeyFile={dir}/key.pem", "Tavix.Metrics.CertFile={dir}/none.pem"}},
        EndpointCase{"127.0.0.1:0",
                     ": not a PEM certificate",
                     {"Tavix.Metrics.KeyFile={dir}/key.pem", "Tavix.Metrics.CertFile={dir}/cert.pem"},
                     {"cert.pem=not a certificate\n", "key.pem=not a key\n"}},
        // The users: each line user:bcrypt-hash, as htpasswd -B writes them.
        EndpointCase{"127.0.0.1:0", ": cannot read it", {"Tavix.Metrics.UsersFile={dir}/none"}},
        EndpointCase{"127.0.0.1:0", ": no user in it", {"Tavix.Metrics.UsersFile={dir}/users"}, {"users=# nobody\n\n"}},
        EndpointCase{"127.0.0.1:0",
                     ": line 2 is not user:hash",
                     {"Tavix.Metrics.UsersFile={dir}/users"},
                     {string("users=alice:") + aHash + "\nbob\n"}},
        EndpointCase{"127.0.0.1:0",
                     ": line 1: the hash of alice is not a bcrypt hash",
                     {"Tavix.Metrics.UsersFile={dir}/users"},
                     {"users=alice:$apr1$Vh2lOV2Y$1Su4HQfSfGQCmxVtO2Cc2/\n"}},
        EndpointCase{"127.0.0.1:0",
                     ": line 2: alice again",
                     {"Tavix.Metrics.UsersFile={dir}/users"},
                     {string("users=alice:") + aHash + "\nalice:" + aHash + "\n"}}));

// The highest port is a port: the run serves there, or fails as for any port in use, never
// for a value that is not an endpoint.
TEST_F(Watching, TheHighestPortIsAPort)
{
    Argv args{"host", "--Tavix.Metrics.Endpoint=127.0.0.1:65535"};
    Tavix::CreateApplication(args.argc(), args.argv(), &config[0]);
    RunThenStop([](Tavix::TavixApplication*) {});
    if (!StartWithin(RunBusiness))
    {
        EXPECT_NE(string::npos, logger->Errors().find("the port is in use")) << logger->Errors();
    }
    EXPECT_EQ(string::npos, logger->Errors().find(notAnEndpoint)) << logger->Errors();
}

// An adapter whose endpoint asks for the metrics endpoint's port: the business function's
// failure names the setting that holds the port, not only the socket's error.
TEST_F(Watching, AnAdapterOnTheMetricsPortFailsNamingTheSetting)
{
    int port;
    {
        const HeldPort free; // a port the OS handed out, free again for the endpoint
        port = free.Port();
    }
    ASSERT_NE(0, port);
    const string value = "127.0.0.1:" + to_string(port);
    Argv args{"host", "--Tavix.Metrics.Endpoint=" + value};
    Tavix::CreateApplication(args.argc(), args.argv(), &config[0]);
    Business() = [port] {
        Tavix::Instance()->AddServant(new WatchedService, "Clash", "service", "tcp -h 127.0.0.1 -p " + to_string(port));
    };
    EXPECT_FALSE(StartWithin(RunBusiness));
    EXPECT_NE(string::npos, logger->Errors().find("adapter Clash cannot listen on port " + to_string(port) +
                                                  ": it is the port of Tavix.Metrics.Endpoint=" + value))
        << logger->Errors();
}

// A connection to 127.0.0.1:port, or -1.
int
Connect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
    {
        return fd;
    }
    if (fd >= 0)
    {
        close(fd);
    }
    return -1;
}

// Appends what the socket has next, waiting until end at most; false once the wait has ended
// or the server has closed the connection.
bool
ReadMore(int fd, chrono::steady_clock::time_point end, string& answer)
{
    const auto now = chrono::steady_clock::now();
    pollfd p = {fd, POLLIN, 0};
    if (now >= end ||
        poll(&p, 1, static_cast<int>(chrono::duration_cast<chrono::milliseconds>(end - now).count())) != 1)
    {
        return false;
    }
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0)
    {
        return false;
    }
    answer.append(buffer, static_cast<size_t>(n));
    return true;
}

// What a GET /metrics on a new connection reads until the server closes it or the wait ends.
string
Scrape(int port, chrono::milliseconds wait = chrono::seconds(20))
{
    const int fd = Connect(port);
    if (fd < 0)
    {
        return string();
    }
    const string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
    {
        const auto end = chrono::steady_clock::now() + wait;
        while (ReadMore(fd, end, answer))
        {
        }
    }
    close(fd);
    return answer;
}

// The port of the run's metrics endpoint, from the lifecycle trace.
int
MetricsPort(const CaptureLoggerPtr& logger)
{
    const regex where("Tavix: metrics at http://127\\.0\\.0\\.1:([0-9]+)/metrics");
    for (const LogEntry& e : logger->Entries())
    {
        smatch m;
        if (regex_match(e.text, m, where))
        {
            return stoi(m[1]);
        }
    }
    return 0;
}

// Past the bound the endpoint documents, 128 connections served at once, a new connection
// is not served while they stay open; once they have gone, a scrape is answered again.
TEST_F(Watching, TheMetricsEndpointServesAtMost128ConnectionsAtOnce)
{
    const int documented = 128;
    string crowded;
    string after;
    Run({"--Tavix.Metrics.Endpoint=127.0.0.1:0", "--Tavix.Trace.Lifecycle=1"}, [&](const Watched::ServicePrx&) {
        const int port = MetricsPort(logger);
        ASSERT_NE(0, port);
        ASSERT_NE(string::npos, Scrape(port).find("200 OK"));
        vector<int> held;
        for (int i = 0; i < documented; ++i)
        {
            held.push_back(Connect(port));
            ASSERT_GE(held.back(), 0) << i;
        }
        // A byte from each, so that none of them reaches the 5 s of silence that closes it
        // while the next connection waits.
        for (const int fd : held)
        {
            send(fd, "G", 1, MSG_NOSIGNAL);
        }
        crowded = Scrape(port, chrono::milliseconds(1500));
        for (const int fd : held)
        {
            close(fd);
        }
        // The server lets go of the closed ones as it sees them go.
        const auto end = chrono::steady_clock::now() + chrono::seconds(20);
        while (after.find("200 OK") == string::npos && chrono::steady_clock::now() < end)
        {
            after = Scrape(port, chrono::seconds(5));
        }
    });
    EXPECT_EQ(string::npos, crowded.find("200 OK")) << crowded.substr(0, 200);
    EXPECT_NE(string::npos, after.find("200 OK")) << after.substr(0, 200);
}

// A connection to the metrics endpoint that stays open from one scrape to the next.
class MetricsConnection
{
public:
    explicit MetricsConnection(int port) : fd_(Connect(port)) {}
    ~MetricsConnection()
    {
        if (fd_ >= 0)
        {
            close(fd_);
        }
    }

    // The body of a GET /metrics, or an empty string when no whole answer comes within 20 s.
    string Get()
    {
        const string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (fd_ < 0 || send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        {
            return string();
        }
        string answer;
        const regex length("\r\nContent-Length: ([0-9]+)\r\n", regex::icase);
        const auto end = chrono::steady_clock::now() + chrono::seconds(20);
        do
        {
            const size_t head = answer.find("\r\n\r\n");
            smatch m;
            if (head != string::npos && regex_search(answer, m, length) && answer.size() >= head + 4 + stoul(m[1]))
            {
                return answer.substr(head + 4, stoul(m[1]));
            }
        } while (ReadMore(fd_, end, answer));
        return string();
    }

private:
    int fd_;
};

// A figure of the scrape's text, or -1.
double
Figure(const string& text, const string& name)
{
    smatch m;
    return regex_search(text, m, regex("\n" + name + " ([0-9.e+]+)\n")) ? stod(m[1]) : -1;
}

// The fields of /proc/self/stat from the third on (fields[0] is the state).
vector<string>
StatFields()
{
    ifstream file("/proc/self/stat");
    string text;
    getline(file, text);
    istringstream rest(text.substr(text.rfind(')') + 1));
    vector<string> fields;
    for (string field; rest >> field;)
    {
        fields.push_back(field);
    }
    return fields;
}

// This process's user and system time, in clock ticks (fields 14 and 15 of proc(5)).
long
CpuTicks()
{
    const vector<string> stat = StatFields();
    return stol(stat[14 - 3]) + stol(stat[15 - 3]);
}

// This process's open file descriptors, the one that reads them left out.
long
OpenFds()
{
    long count = 0;
    for (auto entry = filesystem::directory_iterator("/proc/self/fd"); entry != filesystem::directory_iterator();
         ++entry)
    {
        ++count;
    }
    return count - 1;
}

// The process figures in the units their names say, against what the system says of this
// process, where the kernel runs: CPU time user and system (some system time is spent first,
// so that either alone falls short), resident memory in bytes, the open descriptors.
TEST_F(Watching, TheProcessFiguresAreThoseTheSystemGivesThisProcess)
{
    const long tick = sysconf(_SC_CLK_TCK);
    long before = 0;
    long after = 0;
    double cpu = -1;
    long pages = 0;
    double resident = -1;
    long fds = -1;
    double openFds = -1;
    Run({"--Tavix.Metrics.Endpoint=127.0.0.1:0", "--Tavix.Trace.Lifecycle=1"}, [&](const Watched::ServicePrx&) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const auto end = chrono::steady_clock::now() + chrono::seconds(10);
        while (stol(StatFields()[15 - 3]) < tick / 5 && chrono::steady_clock::now() < end)
        {
            for (int i = 0; i < 10000; ++i)
            {
                ASSERT_EQ(1, write(null, "x", 1));
            }
        }
        close(null);
        MetricsConnection connection(MetricsPort(logger));
        ASSERT_NE("", connection.Get()); // the endpoint's side of the connection is open now
        // Again until no descriptor came or went around a scrape.
        bool steady = false;
        for (int attempt = 0; attempt < 5 && !steady; ++attempt)
        {
            fds = OpenFds();
            before = CpuTicks();
            const string text = connection.Get();
            after = CpuTicks();
            steady = OpenFds() == fds;
            cpu = Figure(text, "process_cpu_seconds_total");
            resident = Figure(text, "process_resident_memory_bytes");
            openFds = Figure(text, "process_open_fds");
            ifstream statm("/proc/self/statm");
            long size = 0;
            statm >> size >> pages;
        }
    });
    EXPECT_LE(static_cast<double>(before), cpu * static_cast<double>(tick) + 0.5) << cpu;
    EXPECT_GE(static_cast<double>(after), cpu * static_cast<double>(tick) - 0.5) << cpu;
    // Read a moment apart: the same within a factor of two, where pages would be 4096 times less.
    const double bytes = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
    EXPECT_GT(resident, bytes / 2);
    EXPECT_LT(resident, bytes * 2);
    EXPECT_EQ(fds, static_cast<long>(openFds));
}

// Both libraries of the metrics, or neither.
int
MetricsLibrariesLoaded()
{
    ifstream maps("/proc/self/maps");
    ostringstream text;
    text << maps.rdbuf();
    return (text.str().find("libprometheus-cpp") != string::npos) + (text.str().find("libmicrohttpd") != string::npos);
}

// A host that serves no metrics never loads their libraries: the first run that serves them
// does.
TEST_F(Watching, MetricsLibrariesAreLoadedByTheFirstRunThatServesThem)
{
    ASSERT_EQ(0, MetricsLibrariesLoaded());
    Run({}, [](const Watched::ServicePrx& service) { service->sleep(0, false); });
    EXPECT_EQ(0, MetricsLibrariesLoaded());
    Run({"--Tavix.Metrics.Endpoint=127.0.0.1:0"}, [](const Watched::ServicePrx& service) { service->sleep(0, false); });
    EXPECT_EQ(2, MetricsLibrariesLoaded());
}

// The metrics module is looked for beside the library that is loaded, wherever that is: a
// copy of the library with the module beside it serves metrics, one without it refuses the
// start and names the file it looked for.
TEST(MetricsModule, IsFoundBesideTheLibraryOrTheStartFailsNamingIt)
{
    for (const bool withModule : {true, false})
    {
        SCOPED_TRACE(withModule ? "module beside the library" : "no module");
        TempDir lib;
        const filesystem::path dir(lib.Path());
        filesystem::copy_file(TAVIX_LIBRARY_FILE, dir / TAVIX_LIBRARY_SONAME);
        const filesystem::path module = dir / TAVIX_METRICS_MODULE;
        if (withModule)
        {
            filesystem::create_directories(module.parent_path());
            filesystem::copy_file(TAVIX_METRICS_MODULE_FILE, module);
        }
        Child host(WATCHED_HOST, {WATCHED_HOST, "--Tavix.Metrics.Endpoint=127.0.0.1:0", "--Tavix.Trace.Lifecycle=1"},
                   "", {"LD_LIBRARY_PATH=" + lib.Path()});
        if (withModule)
        {
            EXPECT_TRUE(host.WaitForStdout("serving")) << host.Describe();
            EXPECT_TRUE(host.WaitForStderr("metrics at http://127.0.0.1:")) << host.Describe();
            host.Signal(SIGTERM);
        }
        int status = -1;
        ASSERT_TRUE(host.Wait(&status)) << host.Describe();
        EXPECT_EQ(withModule ? 0 : 1, status) << host.Describe();
        if (!withModule)
        {
            EXPECT_NE(string::npos, host.Stderr().find("cannot load the metrics module")) << host.Describe();
            EXPECT_NE(string::npos, host.Stderr().find(module.string())) << host.Describe();
        }
    }
}
#endif

}
