//
// The kernel's life: the run's transitions, shutdown requests, the business thread, release.
//

#include "kernel/TavixApplicationImpl.h"

#include "instruments/Instruments.h"
#include "kernel/Messages.h"
#include "run/RunObservers.h"
#include "kernel/ScopeExit.h"
#include "settings/Settings.h"
#include "platform/ConsoleEvents.h"
#include "platform/ServiceManager.h"
#include "platform/ServiceMode.h"
#include "platform/ThreadPlacement.h"

#include <IceUtil/CtrlCHandler.h>

#include <cstdlib>
#include <memory>
#if defined(__GLIBC__)
#    include <cxxabi.h>
#endif

using namespace std;
using namespace Tavix;

namespace
{

// What the runner sees in place of a missing argument vector: one empty first argument.
const char* const emptyArgv[] = {"", nullptr};

// The application whose Launch owns the signal handler. The handler's thread reads it.
atomic<TavixApplicationImpl*> signalTarget{nullptr};

// The application of the business function running on this thread, if any. Kept in the
// initial TLS block: the general model's __tls_get_addr would make the library need the
// dynamic loader itself, which then comes earlier in the process's symbol lookup order and
// costs every lookup of the libraries after it at start-up. Eight bytes fit the space that
// glibc keeps for libraries loaded later with dlopen.
#ifdef __ELF__
__attribute__((tls_model("initial-exec")))
#endif
thread_local TavixApplicationImpl* businessInstance = nullptr;

}

class TavixApplicationImpl::BusinessThread : public IceUtil::Thread
{
public:
    BusinessThread(shared_ptr<TavixApplicationImpl> owner, const Platform::ThreadPlacement& placement) :
        owner_(std::move(owner)),
        placement_(placement)
    {
    }

    virtual void run()
    {
        placement_.Restore();
        // The thread's handle moves to this frame: a shutdown may end the run before the
        // business function asks for its application, and Instance on this thread still
        // finds it. The object may go at the end of this frame, once the kernel has let go.
        const shared_ptr<TavixApplicationImpl> owner = std::move(owner_);
        businessInstance = owner.get();
        ScopeExit returned([&owner] {
            businessInstance = nullptr;
            owner->BusinessThreadEnded();
        });
        owner->ExecuteBusinessCode();
    }

private:
    shared_ptr<TavixApplicationImpl> owner_;
    const Platform::ThreadPlacement placement_;
};

TavixApplicationImpl::TavixApplicationImpl(int argc, char* argv[], const string& configFile) :
    // Signals are taken by the handler that Launch installs (see there), not by Ice's runner.
    Ice::Application(Ice::NoSignalHandling),
    argc_(argc),
    argv_(argv),
    configFile_(configFile)
{
}

TavixApplicationImpl::~TavixApplicationImpl()
{
    ReleaseResources();
    ForgetApplication(this);
}

//
// The transitions. Each one is the only place that makes its change of state, and says it.
//

void
TavixApplicationImpl::BeginLaunch(void (*code)())
{
    // The service manager follows the whole launch, the runner's failures included.
    vector<RunObserverPtr> observers;
    if (RunObserverPtr manager = Platform::CreateServiceManager())
    {
        observers.push_back(std::move(manager));
    }
    events_.Observe(std::move(observers));
    {
        lock_guard<mutex> lock(stateMutex_);
        state_ = RunState::Starting;
        pending_ = ShutdownOrigin::None;
        launch_ = LaunchEnd();
        businessCode_ = code;
        launchedAt_ = RunClock::now();
        events_.Post([](RunObserver& o) { o.LaunchBegun(); });
    }
    events_.Deliver();
}

ShutdownOrigin
TavixApplicationImpl::EnterRun(const RunBegin& run)
{
    // Everything a run uses starts afresh, whatever an earlier run left.
    adapters_.Open();
    // Made here, on the kernel's thread: their threads inherit its blocked signals.
    events_.Join(CreateRunObservers(run));
    ShutdownOrigin pending;
    {
        lock_guard<mutex> lock(stateMutex_);
        properties_ = run.properties;
        nohup_ = properties_->getPropertyAsInt("Ice.Nohup") > 0;
        businessWait_ = Settings::Number(properties_, "Tavix.BusinessWait");
        const Ice::StringSeq names = properties_->getPropertyAsList("Tavix.ReadyAdapters");
        awaitedAdapters_ = set<string>(names.begin(), names.end());
        readyOnAdapters_ = !awaitedAdapters_.empty();
        businessFailure_.clear();
        launch_.ran = true;
        gate_.Open(run.communicator.get());
        state_ = RunState::Running;
        events_.Post([run](RunObserver& o) { o.RunBegun(run); });

        pending = pending_;
        pending_ = ShutdownOrigin::None;
        if (pending == ShutdownOrigin::Hangup && nohup_)
        {
            pending = ShutdownOrigin::None;
        }
        if (pending != ShutdownOrigin::None)
        {
            // A signal came while the communicator was coming up.
            ShutdownBegins(pending);
        }
    }
    events_.Deliver();
    return pending;
}

bool
TavixApplicationImpl::BeginShutdown(ShutdownOrigin origin)
{
    {
        lock_guard<mutex> lock(stateMutex_);
        if (state_ != RunState::Running)
        {
            return false;
        }
        ShutdownBegins(origin);
    }
    events_.Deliver();
    return true;
}

void
TavixApplicationImpl::ShutdownBegins(ShutdownOrigin origin)
{
    state_ = RunState::ShuttingDown;
    launch_.shutdownBegun = true;
    const string why = businessFailure_.empty() ? string(OriginName(origin)) : businessFailure_;
    const bool wasReady = launch_.ready;
    events_.Post([origin, why, wasReady](RunObserver& o) { o.ShutdownRequested(origin, why, wasReady); });
}

void
TavixApplicationImpl::ReadyIfDue()
{
    // Once per run, and never once the shutdown has begun: a server on its way down is not
    // ready, whatever returns then.
    if (launch_.ready || state_ != RunState::Running || !awaitedAdapters_.empty())
    {
        return;
    }
    launch_.ready = true;
    const auto sinceStart = chrono::duration_cast<chrono::milliseconds>(RunClock::now() - launchedAt_);
    events_.Post([sinceStart](RunObserver& o) { o.Ready(sinceStart); });
}

void
TavixApplicationImpl::AdapterActive(const string& name, const Ice::ObjectAdapterPtr& adapter)
{
    {
        lock_guard<mutex> lock(stateMutex_);
        if (state_ != RunState::Running && state_ != RunState::ShuttingDown)
        {
            return;
        }
        events_.Post([name, adapter](RunObserver& o) { o.AdapterActive(name, adapter); });
        if (readyOnAdapters_ && awaitedAdapters_.erase(name))
        {
            ReadyIfDue();
        }
    }
    events_.Deliver();
}

void
TavixApplicationImpl::BusinessEnded(BusinessEnd how, const string& why)
{
    {
        lock_guard<mutex> lock(stateMutex_);
        if (how == BusinessEnd::Failed)
        {
            businessFailure_ = why; // also when a shutdown is already under way
        }
        if (state_ != RunState::Running && state_ != RunState::ShuttingDown)
        {
            return;
        }
        events_.Post([how, why](RunObserver& o) { o.BusinessEnded(how, why); });
        if (!readyOnAdapters_ && (how == BusinessEnd::None || how == BusinessEnd::Returned))
        {
            ReadyIfDue();
        }
    }
    events_.Deliver();
}

void
TavixApplicationImpl::EndRun(bool completed)
{
    // The runner destroys the communicator as soon as run returns: let the calls into it
    // that are under way finish first, and start no new one.
    gate_.Close();
    {
        lock_guard<mutex> lock(stateMutex_);
        // A run left by an exception leaves the object to a retried Start.
        state_ = completed ? RunState::Ended : RunState::Idle;
    }
    // Drop the registry now, before the runner destroys the communicator, so a business
    // thread that outlives the run finds no adapter that is going away.
    adapters_.Close();
}

void
TavixApplicationImpl::EndLaunch(int status)
{
    {
        lock_guard<mutex> lock(stateMutex_);
        if (state_ == RunState::Starting)
        {
            state_ = RunState::Idle; // the runner failed before the run: a signal kept for it goes too
            pending_ = ShutdownOrigin::None;
        }
        launch_.status = status;
        const LaunchEnd end = launch_;
        events_.Post([end](RunObserver& o) { o.LaunchEnded(end); });
    }
    events_.Deliver();
    // Every event is out: the observers go, and their threads with them.
    events_.Drain();
    events_.Observe({});
}

bool
TavixApplicationImpl::RunEnded() const
{
    lock_guard<mutex> lock(stateMutex_);
    return state_ == RunState::Ended;
}

bool
TavixApplicationImpl::BusinessFailedInRun() const
{
    lock_guard<mutex> lock(stateMutex_);
    return !businessFailure_.empty();
}

bool
TavixApplicationImpl::IsRunning()
{
    return gate_.IsOpen();
}

//
// The run.
//

int
TavixApplicationImpl::Launch(void (*code)())
{
    // As the service when the SCM started the process (Windows), else directly.
    return Platform::RunLaunch(
        argc_, argv_, configFile_, [this, code] { return LaunchHere(code); },
        [this](ShutdownOrigin origin) { RequestShutdown(origin); });
}

int
TavixApplicationImpl::LaunchHere(void (*code)())
{
    BeginLaunch(code);
    int status = EXIT_FAILURE;
    ScopeExit ended([this, &status] { EndLaunch(status); });

    int n = argc_ < 0 ? 0 : argc_;
    const char* const* v = argv_;
    if (!argv_ || !argv_[0])
    {
        n = 1;
        v = emptyArgv;
    }

    // Ice's runner would install its signal handler without a callback and set one only
    // once the communicator is up, dropping the Ctrl+C or SIGTERM that comes in between;
    // the server would then run on. Installed here, the same handler calls back from its
    // first moment. It blocks the signals in this thread, and so in every thread this thread
    // creates from now on (the communicator's, the business thread), and its destructor joins
    // its thread, so no callback outlives this call. The target is set first: a signal may
    // arrive the moment the handler exists.
    signalTarget = this;
    ScopeExit untarget([] { signalTarget = nullptr; });
    unique_ptr<IceUtil::CtrlCHandler> handler;
    try
    {
        handler.reset(new IceUtil::CtrlCHandler(&TavixApplicationImpl::OnSignal));
    }
    catch (const IceUtil::CtrlCHandlerException&)
    {
        Ice::Error out(Ice::getProcessLogger());
        out << "only one instance of the CtrlCHandler class can be used";
        return status;
    }

    // The settings that watch the server while it runs need Ice's observer, which only the
    // runner's InitializationData carries; without them the runner is called as always.
    Instruments instruments;
    if (!instruments.Prepare(n, v, configFile_))
    {
        return status;
    }
    if (instruments.Installed())
    {
        status = main(n, v, instruments.InitData(), ICE_INT_VERSION);
    }
    else if (!configFile_.empty())
    {
        status = main(n, v, configFile_.c_str(), ICE_INT_VERSION);
    }
    else
    {
        const Ice::InitializationData initData;
        status = main(n, v, initData, ICE_INT_VERSION);
    }
    return status;
}

int
TavixApplicationImpl::run(int argc, char* argv[])
{
    RunBegin begin;
    begin.communicator = Ice::Application::communicator();
    // The runner has taken Ice's own options out of the arguments; the kernel's are read as
    // Ice reads those, on top of every file, before anything uses them.
    begin.properties = begin.communicator->getProperties();
    begin.properties->parseCommandLineOptions("Tavix", Ice::argsToStringSeq(argc, argv));
    begin.configFile = configFile_;
    begin.launchedAt = launchedAt_;
    Ice::Communicator* const communicator = begin.communicator.get();

    const ShutdownOrigin early = EnterRun(begin);
    if (early != ShutdownOrigin::None)
    {
        communicator->shutdown();
    }
    bool completed = false;
    ScopeExit end([&] { EndRun(completed); });

    Messages::Log(Messages::KernelStarted);

    // The thread holds the object until the business function has returned, so a shutdown
    // right after the start never leaves it reading a released object.
    IceUtil::ThreadPtr thread;
    {
        const Platform::ThreadPlacement placement;
        ScopeExit restore([&placement] { placement.Restore(); });
        thread = new BusinessThread(shared_from_this(), placement);
        {
            lock_guard<mutex> lock(stateMutex_);
            businessRunning_ = true;
        }
        try
        {
            thread->start(0).detach();
        }
        catch (...)
        {
            BusinessThreadEnded(); // the thread never ran
            throw;
        }
    }

    communicator->waitForShutdown();
    // Nobody asked through us: other code shut the communicator down.
    BeginShutdown(ShutdownOrigin::Other);

    Messages::Log(Messages::KernelExiting);
    int status;
    {
        lock_guard<mutex> lock(stateMutex_);
        status = businessFailure_.empty() ? EXIT_SUCCESS : EXIT_FAILURE;
        events_.Post([status](RunObserver& o) { o.RunEnded(status); });
    }
    events_.Deliver();
    completed = true;
    return status;
}

void
TavixApplicationImpl::interruptCallback(int signal)
{
    // The origin alone: whether a signal asks for anything at all is HandleSignal's to decide.
    const ShutdownOrigin origin = Platform::SignalActionOf(signal, Platform::SignalSettings()).origin;
    if (origin != ShutdownOrigin::None)
    {
        RequestShutdown(origin);
    }
}

void
TavixApplicationImpl::RequestStop()
{
    RequestShutdown(ShutdownOrigin::Stop);
}

void
TavixApplicationImpl::RequestShutdown(ShutdownOrigin origin)
{
    {
        lock_guard<mutex> lock(stateMutex_);
        switch (state_)
        {
        case RunState::Idle:
        case RunState::Starting:
            if (origin == ShutdownOrigin::Stop)
            {
                // Stop before the runner has brought the communicator up.
                throw IceUtil::NullHandleException(__FILE__, __LINE__);
            }
            if (state_ == RunState::Starting &&
                (pending_ == ShutdownOrigin::None || pending_ == ShutdownOrigin::Hangup))
            {
                // Kept for the run, which shuts down as soon as it has the communicator.
                // Whether a SIGHUP counts depends on Ice.Nohup, not read yet.
                pending_ = origin;
            }
            return;
        case RunState::Running:
            // Ice.Nohup keeps a server running when its terminal goes away.
            if (origin == ShutdownOrigin::Hangup && nohup_)
            {
                return;
            }
            break;
        case RunState::ShuttingDown:
        case RunState::Ended:
            return; // already on its way down, or over: nothing is left to shut down
        }
    }
    if (!BeginShutdown(origin))
    {
        return; // another request came first
    }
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
    Platform::SignalSettings settings;
    settings.nohup = atoi(app->GetProperty("Ice.Nohup").c_str()) > 0;
    settings.shutdownTimeout = atoi(app->GetProperty("Tavix.ShutdownTimeout").c_str());
    settings.service = Platform::InService();
    // On Windows the handler may then hold the process until the run has ended; app is not
    // used meanwhile, as Start may release it.
    Platform::HandleSignal(signal, settings, [app, signal] {
        try
        {
            app->interruptCallback(signal);
        }
        catch (const std::exception& ex)
        {
            Ice::Error out(app->OwnLogger());
            out << "(while interrupting in response to signal " << signal << "): " << ex.what();
        }
    });
}

//
// The business function.
//

void
TavixApplicationImpl::ExecuteBusinessCode()
{
    void (*code)() = businessCode_;
    if (!code)
    {
        Messages::Log(Messages::NoBusinessCode);
        BusinessEnded(BusinessEnd::None, string());
        return;
    }

    Messages::Log(Messages::BusinessCodeStarting);
    // An exception leaving an IceUtil::Thread calls std::terminate and would take the
    // server down with calls in flight: log it and end the run in order instead.
    try
    {
        code();
    }
#if defined(__GLIBC__)
    catch (const abi::__forced_unwind&)
    {
        throw;
    }
#endif
    catch (const Ice::CommunicatorDestroyedException& ex)
    {
        BusinessRaised(ex, true);
        return;
    }
    catch (const Ice::ObjectAdapterDeactivatedException& ex)
    {
        BusinessRaised(ex, true);
        return;
    }
    catch (const Ice::Exception& ex)
    {
        BusinessRaised(ex, false);
        return;
    }
    catch (const std::exception& ex)
    {
        BusinessFailed(string("business code raised an exception: ") + ex.what(), nullptr);
        return;
    }
    catch (...)
    {
        BusinessFailed("business code raised an unknown exception", nullptr);
        return;
    }
    Messages::Log(Messages::BusinessCodeFinished);
    BusinessEnded(BusinessEnd::Returned, string());
}

void
TavixApplicationImpl::BusinessRaised(const Ice::Exception& ex, bool shutdownKind)
{
    // Registering while a signal shuts the server down is a race the host cannot avoid:
    // that is the end it asked for, not a failure of the run. Without a shutdown under way
    // the same exception is a failure like any other.
    if (shutdownKind && ShutdownUnderway())
    {
        {
            Ice::Warning out(OwnLogger());
            out << "business code ended by the shutdown: " << ex;
        }
        BusinessEnded(BusinessEnd::EndedByShutdown, string());
        return;
    }
    BusinessFailed(string("business code raised ") + ex.what(), &ex);
}

void
TavixApplicationImpl::BusinessFailed(const string& why, const Ice::Exception* ex)
{
    {
        Ice::Error out(OwnLogger());
        out << why;
        if (ex && PrintStackTraces())
        {
            out << '\n' << ex->ice_stackTrace();
        }
    }
    // The log line goes out before the shutdown, so it comes before the kernel's last words.
    BusinessEnded(BusinessEnd::Failed, why);
    RequestShutdown(ShutdownOrigin::BusinessFailure);
}

void
TavixApplicationImpl::BusinessThreadEnded()
{
    {
        lock_guard<mutex> lock(stateMutex_);
        businessRunning_ = false;
    }
    businessChanged_.notify_all();
}

bool
TavixApplicationImpl::ShutdownUnderway()
{
    // Ice's isShutdown terminates the process on a destroyed communicator; the use keeps
    // the runner from destroying it meanwhile.
    CommunicatorUse communicator(gate_);
    return !communicator || communicator->isShutdown();
}

bool
TavixApplicationImpl::PrintStackTraces()
{
    CommunicatorUse communicator(gate_);
    return communicator && properties_->getPropertyAsInt("Ice.PrintStackTraces") > 0;
}

Ice::LoggerPtr
TavixApplicationImpl::OwnLogger()
{
    CommunicatorUse communicator(gate_);
    return communicator ? communicator->getLogger() : Ice::getProcessLogger();
}

//
// After the run.
//

void
TavixApplicationImpl::ReleaseResources()
{
    {
        lock_guard<mutex> lock(stateMutex_);
        if (released_)
        {
            return;
        }
        released_ = true;
    }
    // Only the registry's references go: adapters are neither deactivated nor destroyed here.
    adapters_.Close();
    Messages::Log(Messages::ResourcesReleased);
    Platform::RunFinished();
}

void
TavixApplicationImpl::WaitForBusinessCode()
{
    unique_lock<mutex> lock(stateMutex_);
    const auto returned = [this] { return !businessRunning_; };
    if (businessWait_ < 0)
    {
        businessChanged_.wait(lock, returned);
    }
    else if (!businessChanged_.wait_for(lock, chrono::seconds(businessWait_), returned))
    {
        Ice::Warning out(Ice::getProcessLogger());
        out << "business code still running " << businessWait_
            << " s after the run ended (Tavix.BusinessWait); not waiting longer";
    }
}

TavixApplicationImpl*
TavixApplicationImpl::BusinessInstance()
{
    return businessInstance;
}
