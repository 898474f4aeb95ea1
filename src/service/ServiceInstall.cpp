//
// The install and uninstall commands: what both platforms share.
//

#include "service/ServiceInstall.h"

#include "settings/Configuration.h"

#include <Ice/Ice.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

// The command line's options of the install's settings, as Ice's parseCommandLineOptions takes them.
const string installOption = string("--") + SettingName::ServiceInstall + "=";
const string uninstallOption = string("--") + SettingName::ServiceUninstall + "=";
// The dot at the end keeps the mode setting itself out: --Tavix.Service=1 does not match and stays
// among the service's arguments, while --Tavix.Service.Install=demo matches and is dropped.
const string serviceOptions = string("--") + SettingName::Service + ".";

bool
StartsWith(const char* text, const string& prefix)
{
    return strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

}

// With a shutdownTimeout of 60 and a businessWait of 10 the result is 60 + 10 + 5 = 75; with
// neither positive it is 30 + 0 + 5 = 35.
int
Platform::StopSeconds(const RunSettings& settings)
{
    const int margin = 5;
    const int bound = settings.shutdownTimeout > 0 ? settings.shutdownTimeout : defaultStopBound;
    return bound + (settings.businessWait > 0 ? settings.businessWait : 0) + margin;
}

// The allowed characters leave out '/', '%' and white space, so a name that passes can go into a
// file's path and into a line of a unit without escaping.
string
Platform::CheckServiceName(const string& name)
{
    if (name.empty())
    {
        return "the service's name is empty";
    }
    if (name.size() > 200)
    {
        return "the service's name is longer than 200 characters";
    }
    // A command such as systemctl would read a leading '-' as an option, and a leading '.' would
    // make the unit a hidden file.
    if (name[0] == '-' || name[0] == '.')
    {
        return "the service's name " + name + " starts with '" + name[0] + "'";
    }
    for (const char c : name)
    {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '_' || c == '.';
        if (!allowed)
        {
            return "the service's name " + name + " holds a character other than letters, digits, '-', '_' and '.'";
        }
    }
    return "";
}

vector<string>
Platform::ServiceArguments(int argc, const char* const argv[])
{
    vector<string> arguments;
    for (int i = 1; i < argc && argv[i]; ++i)
    {
        if (!StartsWith(argv[i], serviceOptions))
        {
            arguments.push_back(argv[i]);
        }
    }
    return arguments;
}

int
Platform::RunServiceCommand(int argc, char* argv[], const string& configFile)
{
    // Only the command line asks: a file that names Tavix.Service.Install must not turn every
    // start of the host into an install.
    bool asked = false;
    // Both options end in '=', so the bare name of one, without a value, does not count as asking.
    for (int i = 1; i < argc && argv && argv[i]; ++i)
    {
        asked = asked || StartsWith(argv[i], installOption) || StartsWith(argv[i], uninstallOption);
    }
    if (!asked)
    {
        return -1;
    }
    const Ice::LoggerPtr logger = Ice::getProcessLogger();
    try
    {
        // No app.cfg yet, or one Ice cannot read: the command line alone says what to do.
        ConfigurationSource source;
        source.args = Ice::argsToStringSeq(argc, argv);
        source.configFile = configFile;
        source.commandLineIfUnreadable = true;
        const Configuration configuration = ReadConfiguration(source);
        // Without properties there are no settings to work from at all. With properties and a text
        // in unreadable the work goes on, after a warning.
        if (!configuration.properties)
        {
            throw runtime_error(configuration.unreadable);
        }
        if (!configuration.unreadable.empty())
        {
            logger->warning("the configuration " + (configFile.empty() ? string("file") : configFile) +
                            " could not be read: the install takes the command line's settings, and the service starts "
                            "once the file can be read");
        }
        Settings::WarnOfProblems(configuration.settings, logger);
        const ServiceInstallSettings& service = configuration.settings.serviceInstall;
        if (!service.install.empty() && !service.uninstall.empty())
        {
            throw runtime_error(installOption.substr(0, installOption.size() - 1) + " and " +
                                uninstallOption.substr(0, uninstallOption.size() - 1) + " together: one at a time");
        }
        ServiceRequest request;
        // An option given with nothing after its '=' can leave both names empty: the request's
        // name is then empty too, and CheckServiceName refuses it.
        request.name = service.install.empty() ? service.uninstall : service.install;
        const string bad = CheckServiceName(request.name);
        if (!bad.empty())
        {
            throw runtime_error(bad);
        }
        request.arguments = ServiceArguments(argc, argv);
        request.service = service;
        request.stopSeconds = StopSeconds(configuration.settings);
        // Both functions throw when they fail, so the line is printed only for work that was done.
        const string done = service.install.empty() ? UninstallService(request) : InstallService(request);
        fprintf(stdout, "%s\n", done.c_str());
        fflush(stdout);
        return 1;
    }
    catch (const std::exception& ex)
    {
        // The refusals thrown above end here as one logged error and a 0, which the caller can
        // tell from the -1 of a command line that asked for nothing.
        logger->error(ex.what());
    }
    return 0;
}
