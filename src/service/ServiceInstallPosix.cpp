//
// The host as a systemd service: a unit in Tavix.Service.UnitDir.
//

#include "service/ServiceInstallPosix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <limits.h>
#include <unistd.h>

using namespace std;
using namespace Tavix;

const char* const Platform::unitMarker = "# Installed by Tavix (--Tavix.Service.Install)";

namespace
{

const char* const defaultUnitDir = "/etc/systemd/system";

void
RefuseControl(const string& what, const string& text)
{
    for (const char c : text)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        {
            throw runtime_error(what + " holds a control character, which a systemd unit cannot carry");
        }
    }
}

// A value that systemd takes as it stands but for its specifiers.
string
Plain(const string& what, const string& text)
{
    RefuseControl(what, text);
    string out;
    for (const char c : text)
    {
        out += c;
        if (c == '%')
        {
            out += '%';
        }
    }
    return out;
}

string
Executable()
{
    char path[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0)
    {
        throw runtime_error(string("the executable's path could not be read: ") + strerror(errno));
    }
    return string(path, static_cast<size_t>(n));
}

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
UnitPath(const Platform::ServiceRequest& request)
{
    const string dir = request.service.unitDir.empty() ? defaultUnitDir : request.service.unitDir;
    return dir + "/" + request.name + ".service";
}

// 1: a unit of ours; 0: another's; -1: none.
int
Ours(const string& path)
{
    ifstream in(path);
    if (!in)
    {
        return -1;
    }
    string first;
    getline(in, first);
    return first == Platform::unitMarker ? 1 : 0;
}

}

string
Platform::SystemdWord(const string& text)
{
    RefuseControl("the command line", text);
    string out = "\"";
    for (const char c : text)
    {
        if (c == '\\' || c == '"')
        {
            out += '\\';
        }
        else if (c == '%' || c == '$')
        {
            out += c;
        }
        out += c;
    }
    return out + "\"";
}

string
Platform::SystemdUnit(const ServiceRequest& request, const string& executable, const string& directory)
{
    const ServiceInstallSettings& s = request.service;
    const string description = !s.description.empty()   ? s.description
                               : !s.displayName.empty() ? s.displayName
                                                        : request.name + " (" + executable + ")";
    if (!s.startType.empty() && s.startType != "auto" && s.startType != "manual")
    {
        throw runtime_error(string(SettingName::ServiceStartType) + "=" + s.startType +
                            ": systemd takes auto (enabled at boot) or manual; delayed is Windows' own");
    }
    ostringstream unit;
    unit << unitMarker << "\n"
         << "# Removed by: " << executable << " --" << SettingName::ServiceUninstall << "=" << request.name << "\n"
         << "[Unit]\n"
         << "Description=" << Plain(SettingName::ServiceDescription, description) << "\n"
         << "After=network.target\n"
         << "\n"
         << "[Service]\n"
         // READY=1 comes from the library once the run is ready, from the main process.
         << "Type=notify\n"
         << "NotifyAccess=main\n"
         << "ExecStart=" << SystemdWord(executable);
    for (const string& argument : request.arguments)
    {
        unit << " " << SystemdWord(argument);
    }
    unit << "\n"
         << "WorkingDirectory=" << Plain("the working directory", directory) << "\n"
         << "Restart=on-failure\n"
         << "TimeoutStopSec=" << request.stopSeconds << "\n";
    if (s.watchdogSec > 0)
    {
        unit << "WatchdogSec=" << s.watchdogSec << "\n";
    }
    unit << "\n"
         << "[Install]\n"
         << "WantedBy=multi-user.target\n";
    return unit.str();
}

string
Platform::InstallService(const ServiceRequest& request)
{
    const string path = UnitPath(request);
    const int ours = Ours(path);
    if (ours == 0)
    {
        throw runtime_error(path + " exists and was not written by --Tavix.Service.Install: left as it is");
    }
    const string unit = SystemdUnit(request, Executable(), WorkingDirectory());
    // Written whole, then renamed: systemd never reads half a unit.
    const string temporary = path + ".tmp";
    {
        ofstream out(temporary, ios::trunc);
        out << unit;
        out.close();
        if (!out)
        {
            const int error = errno;
            remove(temporary.c_str());
            throw runtime_error("could not write " + temporary + ": " + strerror(error));
        }
    }
    if (rename(temporary.c_str(), path.c_str()) != 0)
    {
        const int error = errno;
        remove(temporary.c_str());
        throw runtime_error("could not write " + path + ": " + strerror(error));
    }
    return string(ours == 1 ? "rewrote " : "installed ") + path +
           "; next: systemctl daemon-reload && systemctl enable --now " + request.name;
}

string
Platform::UninstallService(const ServiceRequest& request)
{
    const string path = UnitPath(request);
    const int ours = Ours(path);
    if (ours < 0)
    {
        throw runtime_error("no unit " + path + " to remove");
    }
    if (ours == 0)
    {
        throw runtime_error(path + " was not written by --Tavix.Service.Install: left as it is");
    }
    if (remove(path.c_str()) != 0)
    {
        throw runtime_error("could not remove " + path + ": " + strerror(errno));
    }
    return "removed " + path +
           "; next: systemctl daemon-reload (a service still running goes on until systemctl stop " + request.name +
           ")";
}
