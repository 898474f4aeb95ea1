//
// The kernel's life: the launch, the run, shutdown requests and signals, release.
//

#include "kernel/TavixApplicationImpl.h"

#include "instruments/LaunchInstruments.h"
#include "kernel/Messages.h"
#include "support/ScopeExit.h"
#include "platform/ConsoleEvents.h"
#include "platform/JournalLogger.h"
#include "service/ServiceManager.h"
#include "service/ServiceInstall.h"
#include "service/ServiceMode.h"
#include "kernel/RunObservers.h"
#include "settings/Configuration.h"

#include <IceUtil/CtrlCHandler.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace std;
using namespace Tavix;

namespace
{

// What the runner sees in place of a missing argument vector: one empty first argument.
const char* const emptyArgv[] = {"", nullptr};

// The host's arguments as the runner takes them.
void
HostArguments(int argc, char** argv, int& n, const char* const*& v)
{
    n = argc < 0 ? 0 : argc;
    v = argv;
    if (!argv || !argv[0])
    {
        n = 1;
        v = emptyArgv;
    }
}

// The application whose Launch owns the signal handler. The handler's thread reads it.
atomic<TavixApplicationImpl*> signalTarget{nullptr};

}

TavixApplicationImpl::TavixApplicationImpl(int argc, char* argv[], const string& configFile) :
    // Signals are taken by the handler that Launch installs (see there), not by Ice's runner.
    Ice::Application(Ice::NoSignalHandling),
    argc_(argc),
    argv_(argv),
    configFile_(configFile),
    machine_(events_, gate_, adapters_),
    servants_(
        gate_, adapters_,
        [this](const string& name, const Ice::ObjectAdapterPtr& adapter) { machine_.AdapterActive(name, adapter); }),
    business_(BusinessSupervisor::Run{[this](const string& why) { machine_.RecordBusinessFailure(why); },
                                      [this](BusinessEnd how, const string& why) { BusinessEnded(how, why); },
                                      [this] { return ShutdownUnderway(); }, [this] { return RunLogger(); }})
{
}

TavixApplicationImpl::~TavixApplicationImpl()
{
    ReleaseResources();
    ForgetApplication(this);
}

//
// The launch.
//

int
TavixApplicationImpl::Launch(void (*code)())
{
    int n;
    const char* const* v;
    HostArguments(argc_, argv_, n, v);
    ConfigurationSource source;
    source.args = Ice::argsToStringSeq(n, v);
    source.configFile = configFile_;
    source.asService = &Platform::RunsAsService;
    // Once, before anything needs a setting: the service mode, the instruments and the
    // signal handler all take theirs from here.
    const Configuration configuration = ReadConfiguration(source);
    businessCode_ = code;
    // Under systemd with stderr in the journal: the journal, with priorities and fields, before
    // Ice's runner makes the communicator's logger from the process logger.
    Platform::JournalMilestones milestones;
    for (const Messages::Named& milestone : Messages::Milestones)
    {
        milestones.push_back({milestone.text, milestone.name});
    }
    Platform::UseJournal(milestones);
    // As the service when the configuration says so (Windows), else directly.
    return Platform::RunAsServiceOrDirectly(
        configuration,
        [this, &configuration, &source](const vector<string>& startParameters) {
            if (startParameters.empty() && configuration.service == Platform::InService())
            {
                return LaunchWith(configuration);
            }
            // Read again: a service's start parameters join the command line, and a process
            // the SCM did not start after all runs as a console program, with its bounds.
            ConfigurationSource again = source;
            again.args.insert(again.args.end(), startParameters.begin(), startParameters.end());
            again.asService = [](int) { return Platform::InService(); };
            return LaunchWith(ReadConfiguration(again));
        },
        [this](ShutdownOrigin origin) { RequestShutdown(origin); });
}

int
TavixApplicationImpl::RunServiceCommand() const
{
    return Platform::RunServiceCommand(argc_, argv_, configFile_);
}

int
TavixApplicationImpl::LaunchWith(const Configuration& configuration)
{
    launch_ = LaunchContext();
    launch_.read = configuration.properties != 0;
    launch_.settings = configuration.settings;
    // The service manager follows the whole launch, the runner's failures included.
    vector<RunObserverPtr> launchObservers;
    if (RunObserverPtr manager = Platform::CreateServiceManager())
    {
        launchObservers.push_back(std::move(manager));
    }
    machine_.BeginLaunch(std::move(launchObservers));
    int status = EXIT_FAILURE;
    ScopeExit ended([this, &status] { machine_.EndLaunch(status); });

    const unique_ptr<LaunchSignals> signals = TakeSignals();
    if (!signals)
    {
        return status;
    }
    LaunchInstruments instruments;
    if (!PrepareInstruments(instruments))
    {
        return status;
    }
    status = CallRunner(configuration, instruments);
    return status;
}

// Ice's runner would install its signal handler without a callback and set one only once the
// communicator is up, dropping the Ctrl+C or SIGTERM that comes in between; the server would
// then run on. Installed before the runner, the same handler calls back from its first moment.
// It blocks the signals in the installing thread, and so in every thread that thread creates
// from then on (the communicator's, the business thread), and its destructor joins its thread,
// so no callback outlives the launch. The target is set first: a signal may arrive the moment
// the handler exists.
class TavixApplicationImpl::LaunchSignals
{
public:
    explicit LaunchSignals(TavixApplicationImpl* target)
    {
        signalTarget = target;
        try
        {
            if (Platform::InService())
            {
                serviceHandler_.reset(new Platform::ServiceConsoleHandler(&TavixApplicationImpl::OnSignal));
            }
            else
            {
                handler_.reset(new IceUtil::CtrlCHandler(&TavixApplicationImpl::OnSignal));
            }
        }
        catch (...)
        {
            signalTarget = nullptr;
            throw;
        }
    }
    ~LaunchSignals()
    {
        handler_.reset();
        serviceHandler_.reset();
        signalTarget = nullptr;
    }
    LaunchSignals(const LaunchSignals&) = delete;
    LaunchSignals& operator=(const LaunchSignals&) = delete;

private:
    unique_ptr<IceUtil::CtrlCHandler> handler_;
    unique_ptr<Platform::ServiceConsoleHandler> serviceHandler_; // a Windows service's, see there
};

unique_ptr<TavixApplicationImpl::LaunchSignals>
TavixApplicationImpl::TakeSignals()
{
    signalSettings_ = Platform::SignalSettings();
    signalSettings_.nohup = launch_.settings.nohup;
    signalSettings_.shutdownTimeout = launch_.settings.shutdownTimeout;
    signalSettings_.service = Platform::InService();
    try
    {
        return unique_ptr<LaunchSignals>(new LaunchSignals(this));
    }
    catch (const IceUtil::CtrlCHandlerException&)
    {
        Ice::Error out(Ice::getProcessLogger());
        out << "only one instance of the CtrlCHandler class can be used";
        return nullptr;
    }
}

bool
TavixApplicationImpl::PrepareInstruments(LaunchInstruments& instruments)
{
    // Before the runner: the settings that watch the server while it runs need Ice's
    // observer, which only the runner's InitializationData carries.
    if (!instruments.Prepare(launch_.settings))
    {
        return false;
    }
    launch_.gauges = instruments.Gauges();
    launch_.metricsUrl = instruments.MetricsUrl();
    launch_.metricsPort = instruments.MetricsPort();
    return true;
}

int
TavixApplicationImpl::CallRunner(const Configuration& configuration, const LaunchInstruments& instruments)
{
    if (configuration.properties)
    {
        // The properties read once already: the runner copies them, and reads no file again
        // when the command line it is given names none. It is given the line without the
        // options they hold, which it would take out itself: run sees the same arguments.
        Ice::InitializationData initData;
        initData.properties = configuration.properties;
        initData.observer = instruments.Observer();
        vector<const char*> args;
        for (const string& arg : configuration.args)
        {
            args.push_back(arg.c_str());
        }
        args.push_back(nullptr);
        return main(static_cast<int>(args.size()) - 1, args.data(), initData, ICE_INT_VERSION);
    }
    int n;
    const char* const* v;
    HostArguments(argc_, argv_, n, v);
    if (!configFile_.empty())
    {
        // A file Ice could not read: its runner says which, as without the library.
        return main(n, v, configFile_.c_str(), ICE_INT_VERSION);
    }
    const Ice::InitializationData initData;
    return main(n, v, initData, ICE_INT_VERSION);
}

//
// The run.
//

int
TavixApplicationImpl::run(int argc, char* argv[])
{
    RunBegin begin;
    begin.communicator = Ice::Application::communicator();
    begin.properties = begin.communicator->getProperties();
    if (launch_.read)
    {
        begin.settings = launch_.settings;
    }
    else
    {
        // Not read before the runner (which then read a file that Ice could not read a moment
        // before): read now from the runner's properties, the kernel's options on top of
        // every file as Ice reads its own.
        ConfigurationSource source;
        source.args = Ice::argsToStringSeq(argc, argv);
        source.loaded = begin.properties;
        source.asService = [](int) { return Platform::InService(); };
        begin.settings = ReadConfiguration(source).settings;
        launch_.settings = begin.settings;
    }
    begin.configFile = configFile_;
    begin.metricsUrl = launch_.metricsUrl;
    begin.requestShutdown = [this](ShutdownOrigin origin) { RequestShutdown(origin); };
    begin.startTimedOut = [this] { return machine_.StartTimedOut(); };
    begin.watchdogPinged = [this](bool answered) { return machine_.WatchdogPinged(answered); };
    properties_ = begin.properties;
    servants_.ReservePort(launch_.metricsPort,
                          string(SettingName::MetricsEndpoint) + "=" + begin.settings.metrics.endpoint);
    Ice::Communicator* const communicator = begin.communicator.get();

    // The settings' warnings first, before any other line of the run.
    Settings::WarnOfProblems(begin.settings, begin.communicator->getLogger());
    // Made here, on the kernel's thread: their threads inherit its blocked signals.
    vector<RunObserverPtr> observers = CreateRunObservers(begin);
    if (launch_.gauges)
    {
        observers.push_back(launch_.gauges);
    }
    const ShutdownOrigin early = machine_.EnterRun(begin, observers);
    if (early != ShutdownOrigin::None)
    {
        communicator->shutdown();
    }
    bool completed = false;
    ScopeExit end([&] { machine_.LeaveRun(completed); });

    Messages::Log(Messages::KernelStarted);

    // The thread holds the object until the business function has returned, so a shutdown
    // right after the start never leaves it reading a released object.
    business_.Start(businessCode_, shared_from_this(), begin.settings.printStackTraces);

    communicator->waitForShutdown();
    // Nobody asked through us: other code shut the communicator down.
    machine_.BeginShutdown(ShutdownOrigin::Other);

    Messages::Log(Messages::KernelExiting);
    const int status = machine_.ReturnStatus();
    completed = true;
    return status;
}

bool
TavixApplicationImpl::HasEnded() const
{
    return machine_.HasEnded();
}

bool
TavixApplicationImpl::BusinessFailedInRun() const
{
    return machine_.BusinessFailed();
}

bool
TavixApplicationImpl::IsRunning()
{
    return gate_.IsOpen();
}

//
// Shutdown requests and signals.
//

void
TavixApplicationImpl::RequestShutdown(ShutdownOrigin origin)
{
    switch (machine_.RequestShutdown(origin))
    {
    case RunStateMachine::Request::Refused:
        throw IceUtil::NullHandleException(__FILE__, __LINE__);
    case RunStateMachine::Request::Dropped:
    case RunStateMachine::Request::Kept:
        return;
    case RunStateMachine::Request::Begun:
        break;
    }
    // Ice's shutdown waits for adapters still activating and updates a locator's registry:
    // no lock of ours is held for it.
    CommunicatorUse communicator(gate_);
    if (communicator)
    {
        communicator->shutdown();
    }
}

void
TavixApplicationImpl::OnSignal(int signal)
{
    TavixApplicationImpl* const app = signalTarget;
    if (!app)
    {
        return;
    }
    // On Windows the handler may then hold the process until the run has ended; app is not
    // used meanwhile, as Start may release it.
    Platform::HandleSignal(signal, app->signalSettings_, [app, signal](ShutdownOrigin origin) {
        try
        {
            app->RequestShutdown(origin);
        }
        catch (const std::exception& ex)
        {
            Ice::Error out(app->RunLogger());
            out << "(while interrupting in response to signal " << signal << "): " << ex.what();
        }
    });
}

//
// The business function's end, as the supervisor tells it.
//

void
TavixApplicationImpl::BusinessEnded(BusinessEnd how, const string& why)
{
    machine_.BusinessEnded(how, why);
    if (how == BusinessEnd::Failed)
    {
        RequestShutdown(ShutdownOrigin::BusinessFailure);
    }
}

bool
TavixApplicationImpl::ShutdownUnderway()
{
    // Ice's isShutdown terminates the process on a destroyed communicator; the use keeps
    // the runner from destroying it meanwhile.
    CommunicatorUse communicator(gate_);
    return !communicator || communicator->isShutdown();
}

Ice::LoggerPtr
TavixApplicationImpl::RunLogger()
{
    CommunicatorUse communicator(gate_);
    return communicator ? communicator->getLogger() : Ice::getProcessLogger();
}

//
// Properties, proxies and servants: straight to the communicator of the current run.
//

string
TavixApplicationImpl::GetProperty(const string& key)
{
    CommunicatorUse communicator(gate_);
    if (!communicator)
    {
        return string();
    }
    return properties_->getProperty(key);
}

void
TavixApplicationImpl::SetProperty(const string& key, const string& value)
{
    CommunicatorUse communicator(gate_);
    if (communicator)
    {
        properties_->setProperty(key, value);
    }
}

Ice::ObjectPrx
TavixApplicationImpl::GetProxy(const string& text, int mode)
{
    if (!IsRunning())
    {
        return 0;
    }
    // The run may have ended since the test.
    CommunicatorUse communicator(gate_);
    if (!communicator)
    {
        return 0;
    }
    return mode != 0 ? communicator->stringToProxy(text) : communicator->propertyToProxy(text);
}

bool
TavixApplicationImpl::AddServant(Ice::ObjectPtr servant, const string& adapterName, const string& identity,
                                 const string& endpoints)
{
    return servants_.AddServant(servant, adapterName, identity, endpoints);
}

Ice::ObjectPrx
TavixApplicationImpl::AddServantAndGetProxy(Ice::ObjectPtr servant, const string& adapterName, const string& identity,
                                            const string& endpoints)
{
    return servants_.AddServantAndGetProxy(servant, adapterName, identity, endpoints);
}

bool
TavixApplicationImpl::HasServant(const string& adapterName, const string& identity)
{
    return servants_.HasServant(adapterName, identity);
}

//
// After the run.
//

void
TavixApplicationImpl::ReleaseResources()
{
    {
        lock_guard<mutex> lock(releaseMutex_);
        if (released_)
        {
            return;
        }
        released_ = true;
    }
    // Only the registry's references go: adapters are neither deactivated nor destroyed here.
    adapters_.Close();
    Messages::Log(Messages::ResourcesReleased);
    Platform::ReleaseHeldHandlers();
}

void
TavixApplicationImpl::WaitForBusinessCode()
{
    business_.WaitForReturn(launch_.settings.businessWait);
}
