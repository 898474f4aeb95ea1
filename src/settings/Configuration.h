//
// The one reading of a launch's configuration: the properties built as Ice's runner builds
// them, the settings read from them once, and a service's defaults applied. Every path that
// needs a setting calls it: the launch before Ice's runner exists (what the instruments and
// the service mode must know before there is a communicator comes from here, and the runner
// is given the same properties, so the run sees exactly what they saw), the run when the
// launch could not read its files, and the install commands.
//

#ifndef TAVIX_CONFIGURATION_H
#define TAVIX_CONFIGURATION_H

#include "settings/Settings.h"

#include <Ice/Ice.h>

#include <functional>
#include <string>

namespace Tavix
{

// Where one reading comes from.
struct ConfigurationSource
{
    Ice::StringSeq args;    // the command line, the program's name first
    std::string configFile; // the runner's file; empty for none
    // The properties of a runner that has read the files itself: the command line's --Tavix.*
    // options go on top of them, and no file is read again.
    Ice::PropertiesPtr loaded;
    // When Ice cannot read a file: read the command line alone instead (the install's way,
    // before the service's file exists), rather than nothing.
    bool commandLineIfUnreadable = false;
    // Whether a run with this Tavix.Service runs as a service, whose start and stop are then
    // bounded whatever the settings say. Null: it does not.
    std::function<bool(int service)> asService;
};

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
    bool service = false;   // the settings are a service's: its bounds apply
    std::string unreadable; // what Ice said of a file it could not read; empty when it read them all
};

// Ice's own layering, by Ice's own calls: the runner's file (as Ice::Application::main loads
// it), then the files of --Ice.Config or ICE_CONFIG, then the command line's --Ice.* options,
// then its --Tavix.* options. A service's bounds of 0 are then its defaults
// (Settings::serviceStartTimeout, Settings::serviceShutdownTimeout).
Configuration ReadConfiguration(const ConfigurationSource& source);

}

#endif
