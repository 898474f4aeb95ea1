// The install and uninstall commands on Linux: the unit systemd is given (systemd-analyze
// verify reads it as systemd would), the command line and the names it takes, and what it
// refuses to touch.

#include "service/ServiceInstallPosix.h"

#include "Child.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <limits.h>
#include <unistd.h>

using namespace std;
using namespace Tavix;
using namespace TavixTest;

namespace
{

string
Read(const string& path)
{
    ifstream in(path);
    ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool
Exists(const string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The host run with args in dir, to its end.
struct Outcome
{
    int status;
    string output;
};

Outcome
Host(const vector<string>& args, const string& dir)
{
    vector<string> argv = {INSTALL_HOST};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome run;
    run.status = RunToExit(INSTALL_HOST, argv, &run.output, dir);
    return run;
}

Outcome
Verify(const string& unit)
{
    Outcome run;
    run.status = RunToExit("/usr/bin/systemd-analyze", {"systemd-analyze", "verify", unit}, &run.output);
    return run;
}

}

TEST(ServiceInstall, SystemdWordsAreReadBackAsTheyWere)
{
    const struct
    {
        const char* text;
        const char* word;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
        {"100%", "\"100%%\""},              // no specifier
        {"$HOME ${X}", "\"$$HOME $${X}\""}, // no variable
        {"--Ice.Config=a b.cfg", "\"--Ice.Config=a b.cfg\""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.word, Platform::SystemdWord(c.text)) << c.text;
    }
    EXPECT_THROW(Platform::SystemdWord("line\nbreak"), runtime_error);
    EXPECT_THROW(Platform::SystemdWord(string("tab\there")), runtime_error);
    EXPECT_THROW(Platform::SystemdWord(string("del\x7f")), runtime_error);
}

TEST(ServiceInstall, NamesWithoutPathsOrShellCharacters)
{
    for (const string& good : {string("tavix"), string("hello-server"), string("a_b.c"), string("A1"),
                               string("x.service"), string(200, 'a')})
    {
        EXPECT_EQ("", Platform::CheckServiceName(good)) << good;
    }
    for (const string& bad : {string(""), string("a/b"), string("..\\x"), string("a b"), string("a;b"), string("$x"),
                              string("-x"), string(".hidden"), string("tpl@"), string("a\"b"), string(201, 'a')})
    {
        EXPECT_NE("", Platform::CheckServiceName(bad)) << bad;
    }
}

TEST(ServiceInstall, TheServiceKeepsTheCommandLineButTheInstallsOwnSettings)
{
    const char* const argv[] = {"host",
                                "--Ice.Config=a.cfg",
                                "--Tavix.Service.Install=x",
                                "--Tavix.Service=1",
                                "--Tavix.Service.UnitDir=/tmp",
                                "plain",
                                "--Tavix.ShutdownTimeout=9"};
    const vector<string> expected = {"--Ice.Config=a.cfg", "--Tavix.Service=1", "plain", "--Tavix.ShutdownTimeout=9"};
    EXPECT_EQ(expected, Platform::ServiceArguments(7, argv));
}

TEST(ServiceInstall, TheStopBoundHoldsTheShutdownAndTheBusinessWait)
{
    const struct
    {
        int shutdownTimeout;
        int businessWait;
        int seconds;
    } cases[] = {
        {0, 5, Platform::defaultStopBound + 5 + 5}, // unbounded shutdown: the default bound
        {20, 5, 30},
        {20, 0, 25},
        {20, -1, 25}, // an unbounded wait: the service manager's bound is the shutdown's
        {1, 60, 66},
    };
    for (const auto& c : cases)
    {
        RunSettings s;
        s.shutdownTimeout = c.shutdownTimeout;
        s.businessWait = c.businessWait;
        EXPECT_EQ(c.seconds, Platform::StopSeconds(s)) << c.shutdownTimeout << " " << c.businessWait;
    }
}

// docs/deploy.md shows the unit of its example: it is the one the install writes.
TEST(ServiceInstall, TheDocumentedUnitIsTheOneWritten)
{
    const string doc = Read(string(TAVIX_SOURCE_DIR) + "/docs/deploy.md");
    const string begin = "```ini\n";
    const size_t start = doc.find(begin);
    ASSERT_NE(string::npos, start);
    const size_t end = doc.find("```", start + begin.size());
    ASSERT_NE(string::npos, end);
    Platform::ServiceRequest request;
    request.name = "hello";
    request.arguments = {"--Tavix.ShutdownTimeout=20"};
    RunSettings settings;
    settings.shutdownTimeout = 20;
    request.stopSeconds = Platform::StopSeconds(settings);
    EXPECT_EQ(doc.substr(start + begin.size(), end - start - begin.size()),
              Platform::SystemdUnit(request, "/opt/hello/hello_server", "/opt/hello"));
}

TEST(ServiceInstall, InstallWritesAUnitThatSystemdAcceptsAndUninstallRemovesIt)
{
    TempDir dir;
    const string unitDir = "--Tavix.Service.UnitDir=" + dir.Path();
    const string unit = dir.Path() + "/tavix-test.service";
    const string work = dir.Path() + "/a dir with 100% of $PATH";
    const string config = dir.Write("a dir with 100% of $PATH/tavix.cfg", "Tavix.ShutdownTimeout=20\n");

    Outcome run = Host({"--Tavix.Service.Install=tavix-test", unitDir, "--Tavix.Service.WatchdogSec=7",
                        "--Tavix.Service.Description=Tavix's test: 100% \"quoted\"", "--Ice.Config=" + config,
                        "an argument with spaces"},
                       work);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(string::npos, run.output.find("installed " + unit)) << run.output;
    EXPECT_NE(string::npos, run.output.find("systemctl daemon-reload && systemctl enable --now tavix-test"))
        << run.output;

    const string text = Read(unit);
    EXPECT_EQ(0u, text.find(Platform::unitMarker)) << text;
    char host[PATH_MAX + 1] = {};
    ASSERT_NE(nullptr, realpath(INSTALL_HOST, host));
    for (const string& line : vector<string>{
             "Type=notify\n", "Restart=on-failure\n", "WatchdogSec=7\n", "Description=Tavix's test: 100%% \"quoted\"\n",
             // the file's Tavix.ShutdownTimeout=20 and Tavix.BusinessWait's 5 s, with the margin
             "TimeoutStopSec=30\n", "WorkingDirectory=" + dir.Path() + "/a dir with 100%% of $PATH\n",
             "ExecStart=\"" + string(host) + "\" \"--Ice.Config=" + dir.Path() +
                 "/a dir with 100%% of $$PATH/tavix.cfg\" \"an argument with spaces\"\n"})
    {
        EXPECT_NE(string::npos, text.find(line)) << line << "\nin\n" << text;
    }
    const Outcome verified = Verify(unit);
    EXPECT_EQ(0, verified.status) << verified.output << text;
    EXPECT_EQ("", verified.output) << text;

    // Ours: an install again rewrites it.
    run = Host({"--Tavix.Service.Install=tavix-test", unitDir}, work);
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_NE(string::npos, run.output.find("rewrote " + unit)) << run.output;
    EXPECT_EQ(string::npos, Read(unit).find("WatchdogSec")) << Read(unit);

    run = Host({"--Tavix.Service.Uninstall=tavix-test", unitDir}, work);
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_NE(string::npos, run.output.find("removed " + unit)) << run.output;
    EXPECT_FALSE(Exists(unit));

    run = Host({"--Tavix.Service.Uninstall=tavix-test", unitDir}, work);
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_NE(string::npos, run.output.find("no unit " + unit)) << run.output;
}

TEST(ServiceInstall, WithoutAnyTavixSettingsTheUnitStillVerifies)
{
    TempDir dir;
    const Outcome run = Host({"--Tavix.Service.Install=plain", "--Tavix.Service.UnitDir=" + dir.Path()}, dir.Path());
    ASSERT_EQ(0, run.status) << run.output;
    const string text = Read(dir.Path() + "/plain.service");
    EXPECT_NE(string::npos, text.find("TimeoutStopSec=40\n")) << text; // the default bound, 5 s and the margin
    const Outcome verified = Verify(dir.Path() + "/plain.service");
    EXPECT_EQ(0, verified.status) << verified.output << text;
}

TEST(ServiceInstall, RefusesWhatItMustNotTouch)
{
    TempDir dir;
    const string unitDir = "--Tavix.Service.UnitDir=" + dir.Path();
    const string foreign = "[Service]\nExecStart=/bin/true\n";
    dir.Write("other.service", foreign);
    const struct
    {
        vector<string> args;
        const char* says;
    } cases[] = {
        {{"--Tavix.Service.Install=other", unitDir}, "not written by --Tavix.Service.Install"},
        {{"--Tavix.Service.Uninstall=other", unitDir}, "not written by --Tavix.Service.Install"},
        {{"--Tavix.Service.Install=../escape", unitDir}, "name ../escape starts with '.'"},
        {{"--Tavix.Service.Install=sub/escape", unitDir}, "holds a character other than"},
        {{"--Tavix.Service.Install=a;b", unitDir}, "holds a character other than"},
        {{"--Tavix.Service.Install=", unitDir}, "name is empty"},
        {{"--Tavix.Service.Install=x", "--Tavix.Service.Uninstall=x", unitDir}, "one at a time"},
        {{"--Tavix.Service.Install=x", "--Tavix.Service.StartType=delayed", unitDir}, "StartType=delayed"},
        {{"--Tavix.Service.Install=x", "--Tavix.Service.UnitDir=" + dir.Path() + "/missing"}, "could not write"},
        {{"--Tavix.Service.Install=x", unitDir, "line\nbreak"}, "control character"},
    };
    for (const auto& c : cases)
    {
        const Outcome run = Host(c.args, dir.Path());
        EXPECT_EQ(1, run.status) << c.args[0] << "\n" << run.output;
        EXPECT_NE(string::npos, run.output.find(c.says)) << c.args[0] << "\n" << run.output;
    }
    EXPECT_EQ(foreign, Read(dir.Path() + "/other.service"));
    EXPECT_FALSE(Exists(dir.Path() + "/x.service"));
    EXPECT_FALSE(Exists(dir.Path() + "/x.service.tmp"));
    EXPECT_FALSE(Exists(dir.Path() + "/../escape.service"));
    EXPECT_FALSE(Exists(dir.Path() + "/sub"));
}
