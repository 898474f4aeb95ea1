//
// The one reading of a configuration.
//

#include "settings/Configuration.h"

using namespace std;
using namespace Tavix;

namespace
{

// A service's start and stop are never unbounded: the SCM and the services that wait for this
// one would wait for ever. 0 (unset) means the service's bounds there.
void
BoundAsAService(RunSettings& settings)
{
    if (settings.startTimeout <= 0)
    {
        settings.startTimeout = Settings::serviceStartTimeout;
    }
    if (settings.shutdownTimeout <= 0)
    {
        settings.shutdownTimeout = Settings::serviceShutdownTimeout;
    }
}

// The properties of the files and the command line; args loses the options Ice reads.
Ice::PropertiesPtr
Build(const ConfigurationSource& source, Ice::StringSeq& args)
{
    Ice::PropertiesPtr properties = source.loaded;
    if (!properties)
    {
        Ice::PropertiesPtr fromFile;
        if (!source.configFile.empty())
        {
            fromFile = Ice::createProperties();
            fromFile->load(source.configFile);
        }
        properties = Ice::createProperties(args, fromFile);
    }
    properties->parseCommandLineOptions("Tavix", args);
    return properties;
}

}

Configuration
Tavix::ReadConfiguration(const ConfigurationSource& source)
{
    Configuration configuration;
    Ice::StringSeq args = source.args;
    try
    {
        configuration.properties = Build(source, args);
    }
    catch (const Ice::Exception& ex)
    {
        // The runner reads the same files and reports what it cannot read.
        configuration.unreadable = ex.what();
    }
    if (!configuration.properties && source.commandLineIfUnreadable)
    {
        args = source.args;
        try
        {
            ConfigurationSource commandLine = source;
            commandLine.configFile.clear();
            configuration.properties = Build(commandLine, args);
        }
        catch (const Ice::Exception& ex)
        {
            configuration.unreadable = ex.what();
        }
    }
    if (configuration.properties)
    {
        configuration.settings = Settings::Read(configuration.properties);
        configuration.args.swap(args);
    }
    configuration.service = source.asService && source.asService(configuration.settings.service);
    if (configuration.service)
    {
        BoundAsAService(configuration.settings);
    }
    return configuration;
}
