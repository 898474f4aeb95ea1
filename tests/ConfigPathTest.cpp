// Which configuration file a run loads: the default beside argv[0], a given file byte for
// byte, or none. Each case writes the file where it should be found and checks the run saw it.

#include "Kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#ifdef _WIN32
#    include <algorithm>
#    include <filesystem>
#    include <windows.h>
#endif

using namespace std;
using namespace TavixTest;

namespace
{

#ifdef _WIN32
// The locale does not choose the console's encoding on Windows; the variables are set all
// the same, to show that they do not matter.
int
setenv(const char* name, const char* value, int)
{
    return _putenv_s(name, value);
}
[[maybe_unused]] int
unsetenv(const char* name)
{
    return _putenv_s(name, "");
}
#endif

const string gbkDir = "\xC4\xDA\xBA\xCB";          // 内核 in GBK
const string utf8Dir = "\xE5\x86\x85\xE6\xA0\xB8"; // the same name in UTF-8, as it is on disk

#ifndef _WIN32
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
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_EQ(c.expected, marker);
}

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
#else
// A Windows argv[0] is in the ANSI code page (the console's, as the library reads it, when
// there is no console); its directory is a real one, with a drive letter.
struct WindowsPathCase
{
    const char* name;
    string subdir;  // UTF-8, where app.cfg is written below the temporary directory
    char separator; // between the temporary directory, subdir and host.exe
    bool mixed;     // the other separator before host.exe
};

class WindowsDefaultPath : public testing::TestWithParam<WindowsPathCase>
{
};

string
ToAnsi(const string& utf8)
{
    const wstring wide = filesystem::u8path(utf8).wstring();
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, &lost);
    string ansi(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), &ansi[0], n, nullptr, &lost);
    if (lost)
    {
        throw runtime_error("the ANSI code page has no form for " + utf8);
    }
    return ansi;
}

TEST_P(WindowsDefaultPath, FollowsTheDirectoryOfArgv0)
{
    const WindowsPathCase& c = GetParam();
    ASSERT_EQ(0u, GetConsoleOutputCP()) << "without a console the library reads argv[0] as ANSI";
    TempDir dir;
    dir.Write(c.subdir + "/app.cfg", "Test.Marker=" + c.subdir + "\n");
    string base = ToAnsi(dir.Path() + "/" + c.subdir);
    replace(base.begin(), base.end(), c.separator == '/' ? '\\' : '/', c.separator);
    const char last = c.mixed ? (c.separator == '/' ? '\\' : '/') : c.separator;
    InstallCaptureLogger();

    Argv args{base + last + "host.exe"};
    Tavix::CreateApplication(args.argc(), args.argv(), nullptr);
    string marker;
    RunThenStop([&](Tavix::TavixApplication* app) { marker = app->GetProperty("Test.Marker"); });
    EXPECT_TRUE(StartWithin(RunBusiness)) << args.argv()[0];
    EXPECT_EQ(c.subdir, marker);
}

INSTANTIATE_TEST_SUITE_P(Argv0, WindowsDefaultPath,
                         testing::Values(WindowsPathCase{"Backslashes", "apps/srv", '\\', false},
                                         WindowsPathCase{"ForwardSlashes", "apps/srv", '/', false},
                                         WindowsPathCase{"MixedSeparators", "apps/srv", '\\', true},
                                         WindowsPathCase{"MixedTheOtherWay", "apps/srv", '/', true},
                                         // é is in every ANSI code page Wine picks for a Western locale; Ice
                                         // opens the file by its wide name.
                                         WindowsPathCase{"NonAsciiDirectory", "caf\xC3\xA9", '\\', false}),
                         [](const testing::TestParamInfo<WindowsPathCase>& info) { return info.param.name; });

TEST(WindowsDefaultPathRelative, HostExeAloneIsTheWorkingDirectory)
{
    TempDir dir;
    dir.Write("app.cfg", "Test.Marker=cwd\n");
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    InstallCaptureLogger();
    Argv args{"host.exe"};
    Tavix::CreateApplication(args.argc(), args.argv(), nullptr);
    string marker;
    RunThenStop([&](Tavix::TavixApplication* app) { marker = app->GetProperty("Test.Marker"); });
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_EQ("cwd", marker);
}
#endif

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
    EXPECT_FALSE(StartWithin(RunBusiness));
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
        EXPECT_TRUE(StartWithin(RunBusiness));
        EXPECT_EQ("default", marker);
    }
}

TEST(GivenConfigFile, IsUsedByteForByte)
{
    // A GBK file name under a GBK console must reach Ice unconverted. On Windows Ice reads
    // file names as UTF-8 and opens them by their wide names.
    setenv("LANG", "zh_CN.GBK", 1);
    TempDir dir;
#ifdef _WIN32
    string path = dir.Write(utf8Dir + ".cfg", "Test.Marker=given\n");
#else
    string path = dir.Write(gbkDir + ".cfg", "Test.Marker=given\n");
#endif
    dir.Write("app.cfg", "Test.Marker=default\n");
    InstallCaptureLogger();
    Argv args{dir.Path() + "/host"};
    Tavix::CreateApplication(args.argc(), args.argv(), &path[0]);
    string marker;
    RunThenStop([&](Tavix::TavixApplication* app) { marker = app->GetProperty("Test.Marker"); });
    EXPECT_TRUE(StartWithin(RunBusiness));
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
    EXPECT_TRUE(StartWithin(RunBusiness));
    EXPECT_EQ("", marker);
    EXPECT_EQ("from-argv", fromArgv);
}

// Without a file of its own, the runner reports a file of --Ice.Config that it cannot read,
// by its name.
TEST(EmptyConfigFile, AMissingIceConfigFileIsNamed)
{
    TempDir dir;
    const string missing = dir.Path() + "/missing.cfg";
    const CaptureLoggerPtr logger = InstallCaptureLogger();
    Argv args{"host", "--Ice.Config=" + missing};
    char empty[] = "";
    Tavix::CreateApplication(args.argc(), args.argv(), empty);
    EXPECT_FALSE(StartWithin(RunBusiness));
    EXPECT_NE(string::npos, logger->Errors().find(missing)) << logger->Errors();
}

// The same layers whether the runner loads the file itself or, with a setting that installs
// Ice's observer, is handed the file's properties in an InitializationData.
TEST(Layering, TheGivenFileIsTheBottomLayerAndTheTraceNamesEveryFile)
{
    // --Ice.Config's file goes over the one given to CreateApplication, --Tavix.* options over
    // both, and the lifecycle trace names the files in the order they were loaded.
    TempDir dir;
    string base = dir.Write("base.cfg", "Test.A=base\nTest.B=base\nTavix.X=base\n");
    const string over = dir.Write("over.cfg", "Test.B=over\nTavix.X=over\n");
    for (const string observed : {"--Ice.Trace.Dispatch=0", "--Tavix.Trace.SlowDispatch=60000"})
    {
        SCOPED_TRACE(observed);
        CaptureLoggerPtr logger = InstallCaptureLogger();
        Argv args{"host", "--Ice.Config=" + over, "--Tavix.X=argv", "--Tavix.Trace.Lifecycle=1", observed};
        Tavix::CreateApplication(args.argc(), args.argv(), &base[0]);
        vector<string> seen;
        RunThenStop([&](Tavix::TavixApplication* app) {
            seen = {app->GetProperty("Test.A"), app->GetProperty("Test.B"), app->GetProperty("Tavix.X")};
        });
        EXPECT_TRUE(StartWithin(RunBusiness));
        EXPECT_EQ((vector<string>{"base", "over", "argv"}), seen);
        vector<string> traced;
        for (const LogEntry& e : logger->Entries())
        {
            if (e.kind == LogEntry::Trace && e.text.find("Tavix: configuration") == 0)
            {
                traced.push_back(e.text);
            }
        }
        EXPECT_EQ(vector<string>{"Tavix: configuration from " + base + " then " + over}, traced);
    }
}

// Every byte is a character in the ANSI code pages that Wine gives a Western locale.
#ifndef _WIN32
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

#endif

}
