//
// The configuration of a launch, read once before Ice's runner exists: what the instruments
// and the service mode must know before there is a communicator comes from here, and the
// runner is given the same properties, so the run sees exactly what they saw.
//

#ifndef TAVIX_CONFIGURATION_H
#define TAVIX_CONFIGURATION_H

#include "settings/Settings.h"

#include <Ice/Ice.h>

#include <string>

namespace Tavix
{

struct Configuration
{
    // Null when Ice cannot read a file: the runner is then called as without this reading,
    // and reports it.
    Ice::PropertiesPtr properties;
    // The command line without the options Ice has read into properties (--Ice.Config and
    // those of Ice's own prefixes): what the runner is given with them, so that it parses no
    // option a second time (each --Ice.* option is checked against Ice's whole property table).
    Ice::StringSeq args;
    RunSettings settings;
};

// Ice's own layering, by Ice's own calls: the runner's file (as Ice::Application::main loads
// it), then the files of --Ice.Config or ICE_CONFIG, then the command line's --Ice.* options,
// then its --Tavix.* options.
Configuration ReadConfiguration(int argc, const char* const argv[], const std::string& configFile);

}

#endif
