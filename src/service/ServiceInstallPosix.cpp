//
// The host as a systemd service: a unit in Tavix.Service.UnitDir, written so that systemd
// runs exactly what the host was started with, or not written at all.
//

#include "service/ServiceInstallPosix.h"

#include "support/ScopeExit.h"
#include "support/Utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std;
using namespace Tavix;

// A fixed text, not a setting's name: the units that earlier installs wrote carry it.
const char* const Platform::unitMarker = "# Installed by Tavix (--Tavix.Service.Install)";

namespace
{

const char* const defaultUnitDir = "/etc/systemd/system";
const char* const unitSuffix = ".service";

// A value as an error shows it: printable UTF-8 as it is, any other byte as \xNN.
string
Shown(const string& text)
{
    string out;
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A length of 0 stands for a byte that begins no valid character. That byte goes out alone
        // as \xNN and the scan resumes at the next one: 'a', 0xFF, 'b' is shown as a\xFFb.
        const size_t length = Utf8Length(text, i);
        if (length > 1 || (length == 1 && c >= 0x20 && c != 0x7f))
        {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // Four characters and the terminating NUL.
        char hex[5];
        snprintf(hex, sizeof(hex), "\\x%02X", c);
        out += hex;
        ++i;
    }
    return out;
}

// The cast matters where char is signed: a byte of a UTF-8 character, such as 0xC3, would be
// negative there, hence below 0x20, and count as a control character.
bool
IsControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// What every value of the unit must be: the file is UTF-8 (systemd ignores a line that is not)
// and a line holds no line break or other control character.
void
RequireText(const string& what, const string& text)
{
    if (!IsUtf8(text))
    {
        throw runtime_error(what + " " + Shown(text) +
                            " is not UTF-8, which systemd requires of a unit: refused, nothing written");
    }
    for (const char c : text)
    {
        if (IsControl(c))
        {
            throw runtime_error(what + " " + Shown(text) +
                                " holds a control character, which this line of a systemd unit cannot carry: refused, "
                                "nothing written");
        }
    }
}

// A value that systemd takes as it stands, but for its specifiers and the white space and the
// line continuation that it reads at the ends of a line.
string
Literal(const string& what, const string& text)
{
    RequireText(what, text);
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t'))
    {
        throw runtime_error(what + " \"" + text +
                            "\" begins or ends with white space, which systemd strips: refused, nothing written");
    }
    if (!text.empty() && text.back() == '\\')
    {
        throw runtime_error(what + " " + text +
                            " ends in '\\', which systemd reads as a line continued on the next: refused, nothing "
                            "written");
    }
    string out;
    for (const char c : text)
    {
        out += c;
        // '%' begins a specifier in a unit, so "100% up" is written as "100%% up".
        if (c == '%')
        {
            out += '%';
        }
    }
    return out;
}

// The program's path, the first word of ExecStart: systemd takes no quote, backslash or
// control character in it, even escaped.
string
Program(const string& executable)
{
    RequireText("the executable's path", executable);
    for (const char c : executable)
    {
        if (c == '"' || c == '\'' || c == '\\')
        {
            throw runtime_error("the executable's path " + executable + " holds '" + string(1, c) +
                                "', which systemd refuses in a program's path: refused, nothing written");
        }
    }
    // After the checks above, '%' is the one character left that SystemdWord has to escape, which
    // is why UnitProgram can read the path back with a simple rule.
    return Platform::SystemdWord(executable);
}

// Asks the kernel which file is running, since argv[0] may be relative or any text at all. Install
// writes this path into the unit, and a later rewrite or uninstall must come from the same path.
string
Executable()
{
    char path[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0)
    {
        throw runtime_error(string("the executable's path could not be read: ") + strerror(errno));
    }
    // readlink writes no terminating NUL: the length has to come from its result.
    return string(path, static_cast<size_t>(n));
}

// The directory the install is run from becomes the service's own, so relative paths among the
// arguments keep their meaning.
string
WorkingDirectory()
{
    char path[PATH_MAX + 1];
    if (!getcwd(path, sizeof(path)))
    {
        throw runtime_error(string("the working directory could not be read: ") + strerror(errno));
    }
    return path;
}

string
UnitDir(const Platform::ServiceRequest& request)
{
    return request.service.unitDir.empty() ? defaultUnitDir : request.service.unitDir;
}

// Goes through the file's name so that demo and demo.service both give demo, the form the printed
// systemctl commands use.
string
ServiceName(const Platform::ServiceRequest& request)
{
    const string file = Platform::UnitFileName(request.name);
    return file.substr(0, file.size() - strlen(unitSuffix));
}

bool
ReadFile(const string& path, string& text)
{
    ifstream in(path, ios::binary);
    if (!in)
    {
        return false;
    }
    ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

// Device and inode identify a file whatever path led to it: where /lib is a link to /usr/lib, the
// two systemd/system directories below them count as one.
bool
SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The unit at path, when this library wrote it for this executable: what may be rewritten and
// removed. Throws for anything else there; false when there is nothing.
bool
OursToReplace(const string& path, const string& executable)
{
    struct stat st;
    // lstat does not follow a link, so a symbolic link under the unit's name fails the S_ISREG
    // test below and is left alone. The link to /dev/null that systemctl mask makes is such a
    // case.
    if (lstat(path.c_str(), &st) != 0)
    {
        if (errno == ENOENT)
        {
            return false;
        }
        throw runtime_error("could not read " + path + ": " + strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
    {
        throw runtime_error(path + " exists and is not a unit file written by --" + SettingName::ServiceInstall +
                            ": left as it is");
    }
    string text;
    if (!ReadFile(path, text))
    {
        throw runtime_error("could not read " + path + ": " + strerror(errno));
    }
    if (text.compare(0, strlen(Platform::unitMarker), Platform::unitMarker) != 0)
    {
        throw runtime_error(path + " exists and was not written by --" + SettingName::ServiceInstall +
                            ": left as it is");
    }
    const string program = Platform::UnitProgram(text);
    // UnitProgram gives an empty text for an ExecStart it cannot read back. That never equals the
    // executable's path, so a unit edited into another form is refused too.
    if (program != executable)
    {
        throw runtime_error(path + " runs " + (program.empty() ? string("no program") : program) + ", not " +
                            executable + ": left as it is (its own program uninstalls it)");
    }
    return true;
}

// A name that systemd knows already from another of its unit directories: writing ours would
// hide that unit, or be hidden by it.
void
RefuseTakenName(const string& dir, const string& file)
{
    struct stat target;
    // A directory that cannot be examined matches none of the listed ones, and all of them are
    // then searched.
    const bool targetExists = stat(dir.c_str(), &target) == 0;
    for (const string& other : Platform::SystemUnitDirectories())
    {
        struct stat st;
        if (targetExists && stat(other.c_str(), &st) == 0 && SameFile(st, target))
        {
            continue; // the install's own directory: its unit is checked as ours or not
        }
        const string path = other + "/" + file;
        // lstat again, so that a link whose target is gone still counts as a name in use.
        if (lstat(path.c_str(), &st) == 0)
        {
            throw runtime_error("the system has a unit " + file + " already (" + path +
                                "): choose another name; nothing written");
        }
    }
}

void
SyncDirectory(const string& dir)
{
    // Syncing a file does not cover its name: a rename or an unlink is sure to outlast a crash
    // only once the directory is synced as well.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0)
    {
        // Kept now, because close may change errno before the message is built.
        const int error = errno;
        if (fd >= 0)
        {
            close(fd);
        }
        throw runtime_error("could not sync the directory " + dir + ": " + strerror(error));
    }
    close(fd);
}

// Written whole under a name of its own that systemd never loads, synced, then renamed over
// the unit: systemd never reads half a unit, and a file or link planted under the temporary
// name is never opened (O_EXCL, O_NOFOLLOW).
void
WriteUnit(const string& dir, const string& file, const string& unit)
{
    const string path = dir + "/" + file;
    // In the unit's own directory, because rename cannot cross file systems. For demo.service the
    // result looks like .demo.service.Ab12Cd, which does not end in a unit's suffix.
    string name = dir + "/." + file + ".XXXXXX";
    // mkostemp puts the chosen characters into name itself, so the cleanup and the messages below
    // use the real path.
    const int fd = mkostemp(&name[0], O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
    {
        throw runtime_error("could not write a unit in " + dir + ": " + strerror(errno));
    }
    bool renamed = false;
    bool open = true;
    // Runs on each way out, exceptions included: the two flags say whether the descriptor is still
    // to be closed and whether the temporary file is still to be removed.
    ScopeExit cleanup([&] {
        if (open)
        {
            close(fd);
        }
        if (!renamed)
        {
            unlink(name.c_str());
        }
    });
    const auto fail = [&name](const char* what) {
        throw runtime_error("could not " + string(what) + " " + name + ": " + strerror(errno));
    };
    // mkostemp creates the file with mode 0600; fchmod sets 0644 exactly, whatever the umask is.
    if (fchmod(fd, 0644) != 0)
    {
        fail("set the mode of");
    }
    // write may take fewer bytes than it is given: done advances by what was taken, and a call
    // interrupted by a signal is made again.
    for (size_t done = 0; done < unit.size();)
    {
        const ssize_t n = write(fd, unit.data() + done, unit.size() - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            fail("write");
        }
        done += static_cast<size_t>(n);
    }
    // Must come before the rename: after a crash the unit's name could otherwise stand for a file
    // whose contents never reached the disk.
    if (fsync(fd) != 0)
    {
        fail("sync");
    }
    // Cleared before the call because Linux releases the descriptor even when close reports an
    // error: closing it again could hit one that another thread has just opened.
    open = false;
    if (close(fd) != 0)
    {
        fail("write");
    }
    if (rename(name.c_str(), path.c_str()) != 0)
    {
        throw runtime_error("could not write " + path + ": " + strerror(errno));
    }
    // The temporary name is gone from here on. If SyncDirectory throws, the caller sees a failure
    // although the new unit is in place.
    renamed = true;
    SyncDirectory(dir);
}

// The links that `systemctl enable` made to the unit at path, in the unit directory's .wants,
// .requires and .upholds directories: removed with the unit, which disables it.
vector<string>
RemoveLinks(const string& dir, const string& path, const string& file)
{
    struct stat unit;
    // The identity that each link's target is compared with, so this has to run while the unit
    // still exists.
    if (stat(path.c_str(), &unit) != 0)
    {
        throw runtime_error("could not read " + path + ": " + strerror(errno));
    }
    vector<string> removed;
    DIR* const listing = opendir(dir.c_str());
    if (!listing)
    {
        throw runtime_error("could not read the directory " + dir + ": " + strerror(errno));
    }
    ScopeExit closeListing([listing] { closedir(listing); });
    for (struct dirent* entry = readdir(listing); entry; entry = readdir(listing))
    {
        const string sub = entry->d_name;
        bool dependency = false;
        for (const char* suffix : {".wants", ".requires", ".upholds"})
        {
            const size_t n = strlen(suffix);
            // multi-user.target.wants passes; a directory called just .wants does not, as the name
            // must be longer than the suffix.
            dependency = dependency || (sub.size() > n && sub.compare(sub.size() - n, n, suffix) == 0);
        }
        const string link = dir + "/" + sub + "/" + file;
        struct stat st;
        // The order counts: lstat fills st with the link itself for the S_ISLNK test, then stat
        // overwrites it with the link's target for SameFile. A plain file, a link to nothing and a
        // link to another unit are all passed over.
        if (!dependency || lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || stat(link.c_str(), &st) != 0 ||
            !SameFile(st, unit))
        {
            continue;
        }
        if (unlink(link.c_str()) != 0)
        {
            throw runtime_error("could not remove " + link + " (" + strerror(errno) +
                                "): the unit is left; run systemctl disable " + file + ", then uninstall again");
        }
        removed.push_back(sub + "/" + file);
    }
    return removed;
}

}

// Makes one double-quoted word that systemd reads back as the given text: say "hi" 5% becomes "say
// \"hi\" 5%%". A '$' stays as it is, because the ':' that SystemdUnit puts before the program
// turns off the expansion of variables.
string
Platform::SystemdWord(const string& text)
{
    string out = "\"";
    for (size_t i = 0; i < text.size();)
    {
        const char c = text[i];
        const size_t length = Utf8Length(text, i);
        if (length > 1)
        {
            out.append(text, i, length);
            i += length;
            continue;
        }
        if (length == 0 || IsControl(c))
        {
            // A line break becomes \x0a, so an argument of several lines still fits on the single
            // ExecStart line.
            char hex[5];
            snprintf(hex, sizeof(hex), "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
        }
        else if (c == '\\' || c == '"')
        {
            out += '\\';
            out += c;
        }
        else if (c == '%')
        {
            out += "%%";
        }
        else
        {
            out += c;
        }
        ++i;
    }
    return out + "\"";
}

// demo becomes demo.service, and demo.service stays as it is. ServiceName relies on the suffix
// being there when it cuts it off.
string
Platform::UnitFileName(const string& name)
{
    const size_t n = strlen(unitSuffix);
    const bool suffixed = name.size() > n && name.compare(name.size() - n, n, unitSuffix) == 0;
    return suffixed ? name : name + unitSuffix;
}

// Builds the whole text in memory and throws for a value the unit cannot carry, so a refusal
// leaves the disk untouched. The name is not checked here: it goes into a line as it stands and
// must have passed CheckServiceName.
string
Platform::SystemdUnit(const ServiceRequest& request, const string& executable, const string& directory)
{
    const ServiceInstallSettings& s = request.service;
    if (!s.startType.empty() && s.startType != "auto" && s.startType != "manual")
    {
        throw runtime_error(string(SettingName::ServiceStartType) + "=" + s.startType +
                            ": systemd takes auto (enabled at boot) or manual; delayed is Windows' own");
    }
    // Checked before any text is built, because the path also stands unescaped in the "# Removed
    // by" line, where a line break in it would begin a new line of the unit.
    const string program = Program(executable);
    // The description if there is one, else the display name, else a text such as "demo
    // (/opt/demo/host)". Whichever is taken goes through Literal, so an error can name the setting
    // to change.
    const string description = !s.description.empty() ? Literal(SettingName::ServiceDescription, s.description)
                               : !s.displayName.empty()
                                   ? Literal(SettingName::ServiceDisplayName, s.displayName)
                                   : Literal("the description", request.name + " (" + executable + ")");
    const string workingDirectory = Literal("the working directory", directory);
    ostringstream unit;
    unit << unitMarker << "\n"
         << "# Removed by: " << executable << " --" << SettingName::ServiceUninstall << "=" << request.name << "\n"
         << "[Unit]\n"
         << "Description=" << description << "\n"
         << "After=network.target\n"
         << "\n"
         << "[Service]\n"
         // READY=1 comes from the library once the run is ready, from the main process.
         << "Type=notify\n"
         << "NotifyAccess=main\n"
         << "ExecStart=:" << program;
    for (const string& argument : request.arguments)
    {
        // systemd would run it, but its D-Bus properties are UTF-8 only: systemctl status and
        // show would fail for the unit.
        if (!IsUtf8(argument))
        {
            throw runtime_error("the argument " + Shown(argument) +
                                " is not UTF-8: systemd could run it but not show the unit (systemctl status fails "
                                "on it): refused, nothing written");
        }
        unit << " " << SystemdWord(argument);
    }
    unit << "\n"
         << "WorkingDirectory=" << workingDirectory << "\n"
         << "Restart=on-failure\n"
         << "TimeoutStopSec=" << request.stopSeconds << "\n";
    // With zero or less the line is left out, and systemd then expects no WATCHDOG=1 from the
    // service.
    if (s.watchdogSec > 0)
    {
        unit << "WatchdogSec=" << s.watchdogSec << "\n";
    }
    unit << "\n"
         << "[Install]\n"
         << "WantedBy=multi-user.target\n";
    const string text = unit.str();
    for (size_t at = 0; at < text.size();)
    {
        // The text ends in a line break, so find succeeds for each line and the last step puts at
        // exactly on text.size().
        const size_t end = text.find('\n', at);
        if (end - at > unitLineLimit)
        {
            // The part before '=' names the line in the error: ExecStart, for example, when the
            // arguments are too many.
            const string key = text.substr(at, text.find('=', at) - at);
            throw runtime_error("the unit's " + key + "= line would be " + to_string(end - at) +
                                " bytes long, and systemd reads lines of at most " + to_string(unitLineLimit) +
                                ": refused, nothing written");
        }
        at = end + 1;
    }
    return text;
}

// Gives OursToReplace the program to compare with the running one. It expects the form that
// SystemdUnit writes, an optional ':' and a quoted path, and returns an empty text when the key is
// absent, the path is unquoted or the quote is not closed on that line.
string
Platform::UnitProgram(const string& unit)
{
    // The line break ties the key to the start of a line. Nothing is lost by it, as the first line
    // of these units is the marker.
    const string key = "\nExecStart=";
    const size_t at = unit.find(key);
    if (at == string::npos)
    {
        return "";
    }
    size_t i = at + key.size();
    if (i < unit.size() && unit[i] == ':')
    {
        ++i;
    }
    if (i >= unit.size() || unit[i] != '"')
    {
        return "";
    }
    // The reverse of SystemdWord, for the escapes a program's path can hold here.
    string program;
    // The character after a '\' or '%' is taken as it is, so "/opt/a%%b" gives /opt/a%b, and an
    // escaped quote would not end the word.
    for (++i; i < unit.size() && unit[i] != '"' && unit[i] != '\n'; ++i)
    {
        if ((unit[i] == '\\' || unit[i] == '%') && i + 1 < unit.size())
        {
            ++i;
        }
        program += unit[i];
    }
    return i < unit.size() && unit[i] == '"' ? program : "";
}

// RefuseTakenName goes through the whole list until it finds the name, so the order decides only
// which path the error shows.
vector<string>
Platform::SystemUnitDirectories()
{
    return {"/etc/systemd/system.control",   "/run/systemd/system.control",  "/run/systemd/transient",
            "/run/systemd/generator.early",  "/etc/systemd/system",          "/etc/systemd/system.attached",
            "/run/systemd/system",           "/run/systemd/system.attached", "/run/systemd/generator",
            "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",      "/lib/systemd/system",
            "/run/systemd/generator.late"};
}

// Whatever can refuse the request comes before WriteUnit: a name in use, a unit that is not this
// program's, a value the unit cannot hold. Nothing is enabled or started here; the returned line
// tells the operator which commands do that.
string
Platform::InstallService(const ServiceRequest& request)
{
    const string dir = UnitDir(request);
    const string file = UnitFileName(request.name);
    const string path = dir + "/" + file;
    const string executable = Executable();
    RefuseTakenName(dir, file);
    const bool rewrite = OursToReplace(path, executable);
    const string unit = SystemdUnit(request, executable, WorkingDirectory());
    WriteUnit(dir, file, unit);
    const string name = ServiceName(request);
    const string next = request.service.startType == "manual" ? "systemctl start " + name + " (manual: not enabled)"
                                                              : "systemctl enable --now " + name;
    return string(rewrite ? "rewrote " : "installed ") + path + "; next: systemctl daemon-reload && " + next;
}

// The links go before the unit: RemoveLinks needs the unit to recognise them, and if one cannot be
// removed the unit is still there for another attempt.
string
Platform::UninstallService(const ServiceRequest& request)
{
    const string dir = UnitDir(request);
    const string file = UnitFileName(request.name);
    const string path = dir + "/" + file;
    if (!OursToReplace(path, Executable()))
    {
        throw runtime_error("no unit " + path + " to remove");
    }
    const vector<string> links = RemoveLinks(dir, path, file);
    if (unlink(path.c_str()) != 0)
    {
        throw runtime_error("could not remove " + path + ": " + strerror(errno));
    }
    SyncDirectory(dir);
    string disabled;
    for (const string& link : links)
    {
        // Two links give " and DIR/a.target.wants/demo.service, DIR/b.target.wants/demo.service",
        // where DIR is the unit directory.
        disabled += (disabled.empty() ? " and " : ", ") + dir + "/" + link;
    }
    return "removed " + path + disabled + (links.empty() ? "" : " (disabled)") +
           "; next: systemctl daemon-reload (a service still running goes on until systemctl stop " +
           ServiceName(request) + ")";
}
