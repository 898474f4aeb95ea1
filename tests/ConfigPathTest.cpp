// Which configuration file a run loads: the default beside argv[0], a given file byte for
// byte, or none. Each case writes the file where it should be found and checks the run saw it.

#include "Kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace std;
using namespace TavixTest;

namespace
{

struct PathCase
{
    const char* name;
    string argv0;
    string expected; // where the run must look, relative to the working directory
    const char* lang;
};

class DefaultPath : public testing::TestWithParam<PathCase>
{
};

TEST_P(DefaultPath, FollowsTheDirectoryOfArgv0)
{
    const PathCase& c = GetParam();
    setenv("LANG", c.lang, 1);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    TempDir dir;
    dir.Write(c.expected, "Test.Marker=" + c.expected + "\n");
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    InstallCaptureLogger();

    Argv args{c.argv0, "--Test.Other=1"};
    Tavix::CreateApplication(args.argc(), args.argv(), nullptr);
    EXPECT_EQ(c.argv0, args.argv()[0]) << "the caller's argv[0] keeps its bytes";

    string marker;
    RunThenStop([&](Tavix::TavixApplication* app) { marker = app->GetProperty("Test.Marker"); });
    EXPECT_TRUE(Tavix::Start(RunBusiness));
    EXPECT_EQ(c.expected, marker);
}

const string gbkDir = "\xC4\xDA\xBA\xCB";          // 内核 in GBK
const string utf8Dir = "\xE5\x86\x85\xE6\xA0\xB8"; // the same name in UTF-8, as it is on disk

INSTANTIATE_TEST_SUITE_P(
    Argv0, DefaultPath,
    testing::Values(PathCase{"Backslashes", "C:\\apps\\srv\\host.exe", "C:/apps/srv/app.cfg", "C.UTF-8"},
                    PathCase{"MixedSeparators", "C:/apps\\srv/host.exe", "C:/apps/srv/app.cfg", "C.UTF-8"},
                    PathCase{"NoSeparator", "host.exe", "app.cfg", "C.UTF-8"},
                    PathCase{"Empty", "", "app.cfg", "C.UTF-8"},
                    PathCase{"Relative", "bin/host", "bin/app.cfg", "C.UTF-8"},
                    PathCase{"TrailingSlash", "bin/", "bin/app.cfg", "C.UTF-8"},
                    PathCase{"GbkDirectoryUnderGbk", gbkDir + "\\host.exe", utf8Dir + "/app.cfg", "zh_CN.GBK"},
                    PathCase{"Utf8DirectoryUnderUtf8", utf8Dir + "/host", utf8Dir + "/app.cfg", "en_US.UTF-8"}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST(DefaultPathFromRoot, IsSlashAppCfg)
{
    // Nothing is written to the root directory: the failure names the path Ice tried.
    CaptureLoggerPtr logger = InstallCaptureLogger();
    Argv args{"/tavix-no-such-host"};
    Tavix::CreateApplication(args.argc(), args.argv(), nullptr);
    if (access("/app.cfg", F_OK) == 0)
    {
        GTEST_SKIP() << "/app.cfg exists on this machine";
    }
    EXPECT_FALSE(Tavix::Start(RunBusiness));
    EXPECT_NE(string::npos, logger->Errors().find("/app.cfg")) << logger->Errors();
}

TEST(MissingArgv, ReadsAsAnEmptyFirstArgument)
{
    TempDir dir;
    dir.Write("app.cfg", "Test.Marker=default\n");
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    InstallCaptureLogger();

    char* nullFirst[] = {nullptr};
    for (char** argv : {static_cast<char**>(nullptr), nullFirst})
    {
        ASSERT_NE(nullptr, Tavix::CreateApplication(argv ? 0 : 3, argv, nullptr));
        string marker;
        RunThenStop([&](Tavix::TavixApplication* app) { marker = app->GetProperty("Test.Marker"); });
        EXPECT_TRUE(Tavix::Start(RunBusiness));
        EXPECT_EQ("default", marker);
    }
}

TEST(GivenConfigFile, IsUsedByteForByte)
{
    // A GBK file name under a GBK console must reach Ice unconverted.
    setenv("LANG", "zh_CN.GBK", 1);
    TempDir dir;
    string path = dir.Write(gbkDir + ".cfg", "Test.Marker=given\n");
    dir.Write("app.cfg", "Test.Marker=default\n");
    InstallCaptureLogger();
    Argv args{dir.Path() + "/host"};
    Tavix::CreateApplication(args.argc(), args.argv(), &path[0]);
    string marker;
    RunThenStop([&](Tavix::TavixApplication* app) { marker = app->GetProperty("Test.Marker"); });
    EXPECT_TRUE(Tavix::Start(RunBusiness));
    EXPECT_EQ("given", marker);
}

TEST(EmptyConfigFile, RunsIceWithoutAFile)
{
    TempDir dir;
    dir.Write("app.cfg", "Test.Marker=default\n");
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    InstallCaptureLogger();
    Argv args{"host", "--Ice.ProgramName=from-argv"};
    char empty[] = "";
    Tavix::CreateApplication(args.argc(), args.argv(), empty);
    string marker;
    string fromArgv;
    RunThenStop([&](Tavix::TavixApplication* app) {
        marker = app->GetProperty("Test.Marker");
        fromArgv = app->GetProperty("Ice.ProgramName");
    });
    EXPECT_TRUE(Tavix::Start(RunBusiness));
    EXPECT_EQ("", marker);
    EXPECT_EQ("from-argv", fromArgv);
}

TEST(Layering, IceConfigLayersOnTheFileAndIceOptionsOnTop)
{
    // Ice reads only its own options (--Ice.*) from argv; other prefixes come from files.
    TempDir dir;
    string base = dir.Write("base.cfg", "Test.A=base\nTest.B=base\nIce.Trace.Locator=1\n");
    const string over = dir.Write("over.cfg", "Test.B=over\nIce.Trace.Locator=2\n");
    InstallCaptureLogger();
    Argv args{"host", "--Ice.Config=" + over, "--Ice.Trace.Locator=3", "--Test.B=ignored"};
    Tavix::CreateApplication(args.argc(), args.argv(), &base[0]);
    vector<string> seen;
    RunThenStop([&](Tavix::TavixApplication* app) {
        seen = {app->GetProperty("Test.A"), app->GetProperty("Test.B"), app->GetProperty("Ice.Trace.Locator")};
    });
    EXPECT_TRUE(Tavix::Start(RunBusiness));
    EXPECT_EQ((vector<string>{"base", "over", "3"}), seen);
}

TEST(DefaultPath, AnArgv0InvalidInTheConsoleEncodingRaises)
{
    setenv("LANG", "zh_CN.GBK", 1);
    Argv args{"\xC4/host"}; // a lone GBK lead byte in the directory
    EXPECT_THROW(Tavix::CreateApplication(args.argc(), args.argv(), nullptr), Ice::IllegalConversionException);
    EXPECT_EQ(nullptr, Tavix::Instance());
    // A later call starts afresh.
    Argv good{"host"};
    EXPECT_NE(nullptr, Tavix::CreateApplication(good.argc(), good.argv(), nullptr));
}

}
