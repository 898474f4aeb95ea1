// The install and uninstall commands on Linux: the unit systemd is given (systemd-analyze
// verify reads it as systemd would), the command line and the names it takes, and what it
// refuses to touch.

#include "service/ServiceInstallPosix.h"

#include "Child.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std;
using namespace Tavix;
using namespace TavixTest;

namespace
{

// The earlier tests call the Platform functions directly with fixed input; the later ones run
// INSTALL_HOST as a process and check its exit status, its output and the files it leaves. Those
// runs name a temporary directory as the unit directory, so the system's own is not written to.
// Read, Exists, Host and Verify serve both kinds, and no state passes from one test to another.
// Read gives an empty string for a file it cannot open, so an absent unit shows up as a failed
// comparison or search rather than as an error of its own.
string
Read(const string& path)
{
    ifstream in(path);
    ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// access follows symbolic links, so a link whose target is gone counts as absent. Use lstat where
// the link itself matters.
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

// Puts the program in front as argv[0], so callers pass only the arguments. dir becomes the
// working directory, which an install also writes into the unit.
Outcome
Host(const vector<string>& args, const string& dir)
{
    vector<string> argv = {INSTALL_HOST};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome run;
    run.status = RunToExit(INSTALL_HOST, argv, &run.output, dir);
    return run;
}

// Status 0 means that systemd accepts the unit. Warnings can still be in the output, so a caller
// that wants none must check that too.
Outcome
Verify(const string& unit)
{
    Outcome run;
    run.status = RunToExit("/usr/bin/systemd-analyze", {"systemd-analyze", "verify", unit}, &run.output);
    return run;
}

}

// A word comes back in double quotes even when it is plain or empty. Inside them a quote or
// backslash gets a backslash, '%' is doubled, and control characters and bytes that are not valid
// UTF-8 become \x with two lower-case hex digits.
TEST(ServiceInstall, SystemdWordsAreReadBackAsTheyWere)
{
    const struct
    {
        string text;
        const char* word;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
        {"100%", "\"100%%\""},            // no specifier
        {"$HOME ${X}", "\"$HOME ${X}\""}, // the ':' prefix: no variable
        {"--Ice.Config=a b.cfg", "\"--Ice.Config=a b.cfg\""},
        {"line\nbreak\ttab\x7f", "\"line\\x0abreak\\x09tab\\x7f\""},
        {"\xd6\xd0\xce\xc4", "\"\\xd6\\xd0\\xce\\xc4\""},             // GBK: not UTF-8, byte for byte
        {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""}, // UTF-8 as it is
        {"\xe4\xb8", "\"\\xe4\\xb8\""},                               // a sequence cut short
        {"\xc0\xaf", "\"\\xc0\\xaf\""},                               // an overlong '/'
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.word, Platform::SystemdWord(c.text)) << c.text;
    }
}

// Each value systemd would not run as written is refused, naming the value, before anything is
// written: the line would be ignored, joined with the next, stripped, or the unit not loaded.
TEST(ServiceInstall, UnitsSystemdWouldNotRunAsWrittenAreRefused)
{
    // Not valid UTF-8: 0xd6 opens a sequence of two bytes, but 0xd0 cannot continue one.
    const string gbk = "\xd6\xd0\xce\xc4";
    const struct
    {
        const char* what;
        string executable;
        string directory;
        string description;
        string displayName;
        // In the last case nine arguments of 120000 '%' grow to 2160000 bytes in the unit, because
        // '%' is written as "%%".
        vector<string> arguments;
        // A piece of the expected message. Messages spell unprintable bytes with upper-case
        // digits, such as \xD6, while the words in a unit use lower case.
        const char* says;
    } cases[] = {
        {"a quote in the program", "/opt/a\"b/host", "/opt", "", "", {}, "the executable's path /opt/a\"b/host holds"},
        {"an apostrophe in the program", "/opt/a'b/host", "/opt", "", "", {}, "the executable's path"},
        {"a backslash in the program", "/opt/a\\b/host", "/opt", "", "", {}, "the executable's path"},
        {"a newline in the program", "/opt/a\nb/host", "/opt", "", "", {}, "the executable's path /opt/a\\x0Ab/host"},
        {"a program in GBK", "/opt/" + gbk + "/host", "/opt", "", "", {}, "the executable's path /opt/\\xD6"},
        {"a directory in GBK", "/opt/host", "/opt/" + gbk, "", "", {}, "the working directory /opt/\\xD6\\xD0"},
        {"a directory ending in '\\'", "/opt/host", "/opt/w/wb\\", "", "", {}, "working directory /opt/w/wb\\ ends in"},
        {"a directory ending in a space", "/opt/host", "/opt/w ", "", "", {}, "white space"},
        {"a description in GBK", "/opt/host", "/opt", gbk, "", {}, "Tavix.Service.Description \\xD6"},
        {"a description ending in '\\'", "/opt/host", "/opt", "edge\\", "", {}, "Tavix.Service.Description edge\\"},
        {"a description beginning with a space", "/opt/host", "/opt", " lead", "", {}, "white space"},
        {"a description with a newline", "/opt/host", "/opt", "a\nb", "", {}, "control character"},
        {"a display name ending in '\\'", "/opt/host", "/opt", "", "shown\\", {}, "Tavix.Service.DisplayName shown\\"},
        {"an argument in GBK",
         "/opt/host",
         "/opt",
         "",
         "",
         {"--a", gbk},
         "the argument \\xD6\\xD0\\xCE\\xC4 is not UTF-8"},
        {"a command line over systemd's line", "/opt/host", "/opt", "", "", vector<string>(9, string(120000, '%')),
         "ExecStart= line would be"},
    };
    for (const auto& c : cases)
    {
        // A fresh request per case, with a valid name, leaves the value under test as the only
        // reason for a refusal.
        Platform::ServiceRequest request;
        request.name = "edge";
        request.service.description = c.description;
        request.service.displayName = c.displayName;
        request.arguments = c.arguments;
        try
        {
            Platform::SystemdUnit(request, c.executable, c.directory);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.what << ": written";
        }
        catch (const runtime_error& ex)
        {
            EXPECT_NE(string::npos, string(ex.what()).find(c.says)) << c.what << ": " << ex.what();
        }
    }
}

// systemd reads a line of up to unitLineLimit bytes and fails the unit on a longer one: the
// longest ExecStart= line is written and verified, one byte more is refused.
TEST(ServiceInstall, TheLongestLineSystemdReadsIsWrittenAndOneByteMoreIsNot)
{
    TempDir dir;
    char host[PATH_MAX + 1] = {};
    // The resolved path is what goes into the unit below, so its length can be counted exactly.
    ASSERT_NE(nullptr, realpath(INSTALL_HOST, host));
    // ExecStart=:"host" "aaa...": the words' quotes, the space between and the key take the rest.
    const size_t around = strlen("ExecStart=:") + strlen(host) + 2 + 1 + 2;
    for (const size_t line : {Platform::unitLineLimit, Platform::unitLineLimit + 1})
    {
        SCOPED_TRACE(line);
        Platform::ServiceRequest request;
        request.name = "long";
        // With a host path of 20 bytes, around is 11 + 20 + 5 = 36, and an argument of line - 36
        // bytes fills the line exactly. The letter 'a' needs no escape, so it takes one byte in
        // the unit.
        request.arguments = {string(line - around, 'a')};
        if (line > Platform::unitLineLimit)
        {
            try
            {
                Platform::SystemdUnit(request, host, dir.Path());
                ADD_FAILURE() << "written";
            }
            catch (const runtime_error& ex)
            {
                EXPECT_NE(string::npos,
                          string(ex.what()).find("ExecStart= line would be " + to_string(line) + " bytes"))
                    << ex.what();
            }
            // There is no text to measure or verify after a refusal.
            continue;
        }
        string text;
        ASSERT_NO_THROW(text = Platform::SystemdUnit(request, host, dir.Path()));
        // The newline in the search pins the key to the start of a line; + 1 steps over it. The
        // length below leaves out the newline that ends the line, as the limit does.
        const size_t begin = text.find("\nExecStart=") + 1;
        EXPECT_EQ(line, text.find('\n', begin) - begin);
        const Outcome verified = Verify(dir.Write("long.service", text));
        EXPECT_EQ(0, verified.status) << verified.output;
    }
}

// An install rewrites, and an uninstall removes, only a unit whose ExecStart runs this
// executable: the program comes back from the unit as it was.
TEST(ServiceInstall, TheProgramIsReadBackFromTheUnit)
{
    Platform::ServiceRequest request;
    request.name = "x";
    // The first argument holds quotes of its own, yet the program must be read only up to its own
    // closing quote.
    request.arguments = {"--a=\"1\"", "100%"};
    for (const string program : {"/opt/hello/hello_server", "/opt/d$x/host", "/opt/100% sure/h", "/opt/\xe5\x86\x85/h"})
    {
        // A full round trip: "/opt/100% sure/h" is written with "%%" and must come back with a
        // single '%', while '$' and UTF-8 pass through unchanged.
        EXPECT_EQ(program, Platform::UnitProgram(Platform::SystemdUnit(request, program, "/opt"))) << program;
    }
    EXPECT_EQ("/bin/true", Platform::UnitProgram("[Service]\nExecStart=\"/bin/true\"\n")); // no ':' prefix
    EXPECT_EQ("", Platform::UnitProgram("[Service]\nExecStart=/bin/true\n"));              // not our form
    EXPECT_EQ("", Platform::UnitProgram("[Service]\nType=simple\n"));
}

// CheckServiceName returns an empty string for a good name and otherwise a reason. A '.' or '-'
// may stand inside a name but not at its start, and 200 characters pass where 201 do not.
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

// The program's own name is dropped, along with settings that begin with --Tavix.Service and a
// dot. --Tavix.Service=1 has no dot there, so it stays, and the order of the rest is kept.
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
    // The count must match the number of entries in argv above.
    EXPECT_EQ(expected, Platform::ServiceArguments(7, argv));
}

// The bound is the shutdown timeout plus the business wait plus a margin of 5 s: 20 + 5 + 5 = 30,
// and 1 + 60 + 5 = 66. A wait of 0 or -1 adds nothing, giving 20 + 5 = 25.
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
    // The first ini block of the document is the one compared, so another block put ahead of it
    // would be taken instead.
    const string begin = "```ini\n";
    const size_t start = doc.find(begin);
    ASSERT_NE(string::npos, start);
    // Starts behind the opening fence, which would otherwise be found as the closing one.
    const size_t end = doc.find("```", start + begin.size());
    ASSERT_NE(string::npos, end);
    Platform::ServiceRequest request;
    request.name = "hello";
    request.arguments = {"--Tavix.ShutdownTimeout=20"};
    RunSettings settings;
    settings.shutdownTimeout = 20;
    request.stopSeconds = Platform::StopSeconds(settings);
    // The comparison is exact, blanks and line ends included, so a change to the unit's text needs
    // the same change in the document.
    EXPECT_EQ(doc.substr(start + begin.size(), end - start - begin.size()),
              Platform::SystemdUnit(request, "/opt/hello/hello_server", "/opt/hello"));
}

// Walks one unit through its life: install, install again with fewer settings, uninstall, and an
// uninstall that finds nothing.
TEST(ServiceInstall, InstallWritesAUnitThatSystemdAcceptsAndUninstallRemovesIt)
{
    TempDir dir;
    const string unitDir = "--Tavix.Service.UnitDir=" + dir.Path();
    const string unit = dir.Path() + "/tavix-test.service";
    // The space, '%' and '$' in this name each mean something in a unit file, so the paths built
    // from it test the escaping.
    const string work = dir.Path() + "/a dir with 100% of $PATH";
    // Writing this file also creates the directory that the host then runs in.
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
    // The marker must be the very first text of the file: it is how a later install or uninstall
    // knows the unit as its own.
    EXPECT_EQ(0u, text.find(Platform::unitMarker)) << text;
    char host[PATH_MAX + 1] = {};
    ASSERT_NE(nullptr, realpath(INSTALL_HOST, host));
    // The newline that ends each expected line pins the value's end, so 30 does not match 300. The
    // '%' of the directory appears doubled, and its '$' as it is.
    for (const string& line : vector<string>{
             "Type=notify\n", "Restart=on-failure\n", "WatchdogSec=7\n", "Description=Tavix's test: 100%% \"quoted\"\n",
             // the file's Tavix.ShutdownTimeout=20 and Tavix.BusinessWait's 5 s, with the margin
             "TimeoutStopSec=30\n", "WorkingDirectory=" + dir.Path() + "/a dir with 100%% of $PATH\n",
             "ExecStart=:\"" + string(host) + "\" \"--Ice.Config=" + dir.Path() +
                 "/a dir with 100%% of $PATH/tavix.cfg\" \"an argument with spaces\"\n"})
    {
        EXPECT_NE(string::npos, text.find(line)) << line << "\nin\n" << text;
    }
    const Outcome verified = Verify(unit);
    EXPECT_EQ(0, verified.status) << verified.output << text;
    // Status 0 alone would let warnings through, so the output must be empty as well.
    EXPECT_EQ("", verified.output) << text;

    // Ours: an install again rewrites it.
    run = Host({"--Tavix.Service.Install=tavix-test", unitDir}, work);
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_NE(string::npos, run.output.find("rewrote " + unit)) << run.output;
    // The second install gave no WatchdogSec, so the line must be gone: a rewrite replaces the
    // whole unit and merges nothing from the old one.
    EXPECT_EQ(string::npos, Read(unit).find("WatchdogSec")) << Read(unit);

    run = Host({"--Tavix.Service.Uninstall=tavix-test", unitDir}, work);
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_NE(string::npos, run.output.find("removed " + unit)) << run.output;
    EXPECT_FALSE(Exists(unit));

    // Removing a unit that is not there is an error with status 1, not a silent success.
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
    // The sum is 30 + 5 + 5, since no shutdown timeout was set and the default bound stands in for
    // it.
    EXPECT_NE(string::npos, text.find("TimeoutStopSec=40\n")) << text; // the default bound, 5 s and the margin
    const Outcome verified = Verify(dir.Path() + "/plain.service");
    EXPECT_EQ(0, verified.status) << verified.output << text;
}

// A unit the install did not write, one it wrote for another program, and a name the system
// has already (systemd's own journal daemon, which every system with systemd has) are left
// alone, as are the names that are no name.
TEST(ServiceInstall, RefusesWhatItMustNotTouch)
{
    // Without this unit on the system, the systemd-journald cases below would have nothing to
    // collide with.
    ASSERT_TRUE(Exists("/lib/systemd/system/systemd-journald.service") ||
                Exists("/usr/lib/systemd/system/systemd-journald.service"));
    TempDir dir;
    const string unitDir = "--Tavix.Service.UnitDir=" + dir.Path();
    // No marker line, so neither command may take it for its own.
    const string foreign = "[Service]\nExecStart=/bin/true\n";
    dir.Write("other.service", foreign);
    // This one has the marker and the quoted form, so only the program in ExecStart tells it apart
    // from a unit of this host.
    const string another = string(Platform::unitMarker) + "\n[Service]\nExecStart=:\"/bin/true\"\n";
    dir.Write("another.service", another);
    const struct
    {
        vector<string> args;
        // A piece of the message that tells which rule refused the command; the status is 1 in
        // every case.
        const char* says;
    } cases[] = {
        {{"--Tavix.Service.Install=other", unitDir}, "not written by --Tavix.Service.Install"},
        {{"--Tavix.Service.Uninstall=other", unitDir}, "not written by --Tavix.Service.Install"},
        {{"--Tavix.Service.Install=another", unitDir}, "runs /bin/true, not "},
        {{"--Tavix.Service.Uninstall=another", unitDir}, "runs /bin/true, not "},
        {{"--Tavix.Service.Install=systemd-journald", unitDir}, "has a unit systemd-journald.service already"},
        {{"--Tavix.Service.Install=systemd-journald.service", unitDir}, "has a unit systemd-journald.service already"},
        {{"--Tavix.Service.Install=../escape", unitDir}, "name ../escape starts with '.'"},
        {{"--Tavix.Service.Install=sub/escape", unitDir}, "holds a character other than"},
        {{"--Tavix.Service.Install=a;b", unitDir}, "holds a character other than"},
        {{"--Tavix.Service.Install=", unitDir}, "name is empty"},
        {{"--Tavix.Service.Install=x", "--Tavix.Service.Uninstall=x", unitDir}, "one at a time"},
        {{"--Tavix.Service.Install=x", "--Tavix.Service.StartType=delayed", unitDir}, "StartType=delayed"},
        {{"--Tavix.Service.Install=x", "--Tavix.Service.UnitDir=" + dir.Path() + "/missing"}, "could not write"},
        {{"--Tavix.Service.Install=x", unitDir, "--Tavix.Service.Description=line\nbreak"}, "control character"},
    };
    for (const auto& c : cases)
    {
        const Outcome run = Host(c.args, dir.Path());
        EXPECT_EQ(1, run.status) << c.args[0] << "\n" << run.output;
        EXPECT_NE(string::npos, run.output.find(c.says)) << c.args[0] << "\n" << run.output;
    }
    // Both units must be unchanged to the byte, after an install and an uninstall were tried on
    // each.
    EXPECT_EQ(foreign, Read(dir.Path() + "/other.service"));
    EXPECT_EQ(another, Read(dir.Path() + "/another.service"));
    EXPECT_FALSE(Exists(dir.Path() + "/systemd-journald.service"));
    // Several refused cases use the name x, so a unit or temporary file of that name would mean
    // that something was written before the refusal.
    EXPECT_FALSE(Exists(dir.Path() + "/x.service"));
    EXPECT_FALSE(Exists(dir.Path() + "/x.service.tmp"));
    // The name with "../" would have put its unit beside the temporary directory, not in it.
    EXPECT_FALSE(Exists(dir.Path() + "/../escape.service"));
    EXPECT_FALSE(Exists(dir.Path() + "/sub"));
}

// A link planted under a temporary name that an install might pick is never written through,
// and nothing of the write is left beside the unit.
TEST(ServiceInstall, WritesNothingThroughALinkAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const string victim = dir.Write("victim", "the victim's own text\n");
    const string units = dir.Path() + "/units";
    for (const string planted : {"x.service.tmp", ".x.service.tmp", "x.service~"})
    {
        // Writing a file into units makes sure the directory exists before the link is made in it.
        dir.Write("units/" + planted + ".keep", "");
        ASSERT_EQ(0, symlink(victim.c_str(), (units + "/" + planted).c_str())) << planted;
    }
    const Outcome run = Host({"--Tavix.Service.Install=x", "--Tavix.Service.UnitDir=" + units}, dir.Path());
    ASSERT_EQ(0, run.status) << run.output;
    // If the install had opened one of the links for writing, the unit's text would be here
    // instead.
    EXPECT_EQ("the victim's own text\n", Read(victim));
    EXPECT_EQ(0u, Read(units + "/x.service").find(Platform::unitMarker));
    vector<string> left;
    DIR* listing = opendir(units.c_str());
    ASSERT_NE(nullptr, listing);
    for (struct dirent* entry = readdir(listing); entry; entry = readdir(listing))
    {
        const string name = entry->d_name;
        // Skips the unit, the .keep files and the links this test planted. What is left over can
        // only come from the install.
        if (name != "." && name != ".." && name != "x.service" && name.find("keep") == string::npos &&
            name != "x.service.tmp" && name != ".x.service.tmp" && name != "x.service~")
        {
            left.push_back(name);
        }
    }
    closedir(listing);
    EXPECT_EQ(vector<string>(), left);
}

// The suffix is taken as part of the file name and not added twice. Uninstall accepts the same
// spelling.
TEST(ServiceInstall, ANameMayCarryItsSuffixAndAManualServiceIsStartedNotEnabled)
{
    TempDir dir;
    const string unitDir = "--Tavix.Service.UnitDir=" + dir.Path();
    Outcome run = Host({"--Tavix.Service.Install=x.service", unitDir, "--Tavix.Service.StartType=manual"}, dir.Path());
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(Exists(dir.Path() + "/x.service"));
    EXPECT_FALSE(Exists(dir.Path() + "/x.service.service"));
    // The space after x matters: it shows that the command names the service without its suffix,
    // where "x.service" would not match.
    EXPECT_NE(string::npos, run.output.find("next: systemctl daemon-reload && systemctl start x ")) << run.output;
    EXPECT_EQ(string::npos, run.output.find("enable --now")) << run.output;

    run = Host({"--Tavix.Service.Uninstall=x.service", unitDir}, dir.Path());
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_FALSE(Exists(dir.Path() + "/x.service"));
}

// systemctl enable links the unit from the .wants directory of its WantedBy target: the
// uninstall removes that link with the unit, and leaves a link to anything else.
TEST(ServiceInstall, UninstallDisablesTheUnitItRemoves)
{
    TempDir dir;
    const string unitDir = "--Tavix.Service.UnitDir=" + dir.Path();
    Outcome run = Host({"--Tavix.Service.Install=x", unitDir}, dir.Path());
    ASSERT_EQ(0, run.status) << run.output;
    const string unit = dir.Path() + "/x.service";
    // The same file name as the unit but another file, so matching links by name alone would
    // remove one too many.
    const string other = dir.Write("elsewhere/x.service", "[Service]\nExecStart=/bin/true\n");
    // These files are there only to create the directories that hold the links.
    dir.Write("multi-user.target.wants/.keep", "");
    dir.Write("graphical.target.requires/.keep", "");
    dir.Write("default.target.wants/.keep", "");
    ASSERT_EQ(0, symlink(unit.c_str(), (dir.Path() + "/multi-user.target.wants/x.service").c_str()));
    // A relative link is resolved from its own directory, so ../x.service is the same unit as the
    // absolute path above.
    ASSERT_EQ(0, symlink("../x.service", (dir.Path() + "/graphical.target.requires/x.service").c_str()));
    ASSERT_EQ(0, symlink(other.c_str(), (dir.Path() + "/default.target.wants/x.service").c_str()));

    run = Host({"--Tavix.Service.Uninstall=x", unitDir}, dir.Path());
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_NE(string::npos, run.output.find("(disabled)")) << run.output;
    EXPECT_FALSE(Exists(unit));
    struct stat st;
    // lstat looks at the link itself. With the unit gone, a link left behind would dangle, and
    // Exists would report it as absent.
    EXPECT_NE(0, lstat((dir.Path() + "/multi-user.target.wants/x.service").c_str(), &st));
    EXPECT_NE(0, lstat((dir.Path() + "/graphical.target.requires/x.service").c_str(), &st));
    // This link leads to the other file, so it must outlive the uninstall.
    EXPECT_EQ(0, lstat((dir.Path() + "/default.target.wants/x.service").c_str(), &st));
}
