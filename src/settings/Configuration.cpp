//
// The launch's one reading of its configuration.
//

#include "settings/Configuration.h"

using namespace std;
using namespace Tavix;

Configuration
Tavix::ReadConfiguration(int argc, const char* const argv[], const string& configFile)
{
    Configuration configuration;
    try
    {
        Ice::PropertiesPtr fromFile;
        if (!configFile.empty())
        {
            fromFile = Ice::createProperties();
            fromFile->load(configFile);
        }
        Ice::StringSeq args = Ice::argsToStringSeq(argc, argv);
        const Ice::PropertiesPtr properties = Ice::createProperties(args, fromFile);
        properties->parseCommandLineOptions("Tavix", args);
        configuration.settings = Settings::Read(properties);
        configuration.properties = properties;
        configuration.args.swap(args);
    }
    catch (const Ice::Exception&)
    {
        // The runner reads the same files and reports what it cannot read.
    }
    return configuration;
}
