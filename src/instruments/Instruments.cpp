//
// The launch's instruments: the settings read ahead of the runner, the observer and the
// metrics endpoint made from them.
//

#include "instruments/Instruments.h"

#include "run/RunEvents.h"

#include "instruments/ServerObserver.h"
#include "settings/Settings.h"

#include <IceUtil/FileUtil.h>
#ifdef TAVIX_WITH_METRICS
#    include "metrics/MetricsModule.h"
#    include "platform/Module.h"
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

const char* const watchingSettings[] = {"Tavix.Metrics.Endpoint", "Tavix.Trace.SlowDispatch"};

bool
MentionsWatching(const string& text)
{
    for (const char* name : watchingSettings)
    {
        if (text.find(name) != string::npos)
        {
            return true;
        }
    }
    return false;
}

void
AddFiles(const string& list, vector<string>& files)
{
    istringstream in(list);
    for (string file; getline(in, file, ',');)
    {
        files.push_back(file);
    }
}

// Whether the command line, the runner's file or a file of --Ice.Config (or ICE_CONFIG) names
// one of the watching settings anywhere, read as plain text. Ice's own parse of a file costs
// about as much as the rest of a start-up's property handling, and a run without these
// settings must not pay it twice; a name in a comment only costs that parse.
bool
MayAskForWatching(int argc, const char* const argv[], const string& configFile)
{
    vector<string> files;
    if (!configFile.empty())
    {
        files.push_back(configFile);
    }
    for (int i = 0; i < argc; ++i)
    {
        const string arg = argv[i] ? argv[i] : "";
        if (MentionsWatching(arg))
        {
            return true;
        }
        if (arg.rfind("--Ice.Config=", 0) == 0)
        {
            AddFiles(arg.substr(strlen("--Ice.Config=")), files);
        }
    }
    if (const char* env = getenv("ICE_CONFIG"))
    {
        AddFiles(env, files);
    }
    for (const string& file : files)
    {
        if (file.rfind("HKLM\\", 0) == 0)
        {
            return true; // Ice on Windows reads these from the registry: only its parse tells
        }
        // Opened as Ice's PropertiesI::load opens it.
        ifstream in(IceUtilInternal::streamFilename(file).c_str(), ios::binary);
        ostringstream text;
        text << in.rdbuf();
        if (MentionsWatching(text.str()))
        {
            return true;
        }
    }
    return false;
}

// The settings as the runner will give them to the run, or null when the runner will
// report a file it cannot read.
Ice::PropertiesPtr
SettingsOfTheRun(int argc, const char* const argv[], const Ice::PropertiesPtr& fromFile)
{
    try
    {
        Ice::StringSeq args = Ice::argsToStringSeq(argc, argv);
        const Ice::PropertiesPtr properties = Ice::createProperties(args, fromFile);
        properties->parseCommandLineOptions("Tavix", args);
        return properties;
    }
    catch (const Ice::Exception&)
    {
        return 0;
    }
}

#ifdef TAVIX_WITH_METRICS
// The gauges of the launch under way, for the run's observers. One launch runs at a time.
mutex currentMutex;
weak_ptr<RunObserver> currentGauges;

// The endpoint for the setting, from the metrics module; raises runtime_error with the text
// to log when the module cannot be loaded or the endpoint cannot be served.
unique_ptr<ServedMetrics>
ServeMetrics(const string& setting)
{
    string error;
    void* entry = Platform::ModuleEntry(TAVIX_METRICS_MODULE, TAVIX_METRICS_MODULE_ENTRY, &error);
    if (!entry)
    {
        throw runtime_error("Tavix.Metrics.Endpoint=" + setting + ": cannot load the metrics module (" + error + ")");
    }
    unique_ptr<ServedMetrics> served(reinterpret_cast<TavixServeMetricsFunction*>(entry)(setting.c_str(), &error));
    if (!served)
    {
        throw runtime_error(error);
    }
    return served;
}
#endif

}

#ifdef TAVIX_WITH_METRICS
struct Instruments::Metrics
{
    explicit Metrics(const string& setting) : served(ServeMetrics(setting))
    {
        lock_guard<mutex> lock(currentMutex);
        currentGauges = served->Gauges();
    }

    ~Metrics()
    {
        lock_guard<mutex> lock(currentMutex);
        currentGauges.reset();
    }

    const unique_ptr<ServedMetrics> served;
};
#else
struct Instruments::Metrics
{
};
#endif

Instruments::Instruments() = default;

Instruments::~Instruments() = default;

bool
Instruments::Prepare(int argc, const char* const argv[], const string& configFile)
{
    if (!MayAskForWatching(argc, argv, configFile))
    {
        return true;
    }
    // Exactly what Ice's main does with a configuration file before it calls its
    // InitializationData overload.
    Ice::PropertiesPtr fromFile;
    if (!configFile.empty())
    {
        try
        {
            fromFile = Ice::createProperties();
            fromFile->load(configFile);
        }
        catch (const Ice::Exception&)
        {
            return true;
        }
    }
    const Ice::PropertiesPtr settings = SettingsOfTheRun(argc, argv, fromFile);
    if (!settings)
    {
        return true;
    }
    const string endpoint = settings->getProperty("Tavix.Metrics.Endpoint");
    const int slowMs = Settings::Number(settings, "Tavix.Trace.SlowDispatch");
    if (endpoint.empty() && slowMs <= 0)
    {
        return true;
    }

    shared_ptr<ServerFigures> figures;
    if (!endpoint.empty())
    {
#ifdef TAVIX_WITH_METRICS
        try
        {
            metrics_.reset(new Metrics(endpoint));
            figures = metrics_->served->Figures();
        }
        catch (const exception& ex)
        {
            Ice::Error out(Ice::getProcessLogger());
            out << ex.what();
            return false;
        }
#else
        Ice::Error out(Ice::getProcessLogger());
        out << "Tavix.Metrics.Endpoint is set, but this build of the library has no metrics built in: not serving "
               "metrics";
#endif
    }
    if (!figures && slowMs <= 0)
    {
        return true;
    }
    initData_.properties = fromFile;
    initData_.observer = new ServerObserver(figures, chrono::milliseconds(slowMs));
    return true;
}

bool
Instruments::Installed() const
{
    return initData_.observer != 0;
}

const Ice::InitializationData&
Instruments::InitData() const
{
    return initData_;
}

RunObserverPtr
Tavix::CreateRunGauges(const RunBegin&)
{
#ifdef TAVIX_WITH_METRICS
    lock_guard<mutex> lock(currentMutex);
    return currentGauges.lock();
#else
    return nullptr;
#endif
}
