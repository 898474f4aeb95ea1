//
// The kernel's life: the run's transitions, shutdown requests, the business thread, release.
//

#include "TavixApplicationImpl.h"

#include "Messages.h"
#include "ScopeExit.h"

#include <IceUtil/CtrlCHandler.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sstream>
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

// The application of the business function running on this thread, if any.
thread_local TavixApplicationImpl* businessInstance = nullptr;

TavixApplicationImpl::ShutdownOrigin
OriginOf(int signal)
{
    typedef TavixApplicationImpl::ShutdownOrigin Origin;
#ifdef _WIN32
    // Ice's handler passes the console event: CTRL_C_EVENT is 0, the others close the console.
    return signal == 0 ? Origin::Interrupt : Origin::Terminate;
#else
    switch (signal)
    {
    case SIGINT:
        return Origin::Interrupt;
    case SIGTERM:
        return Origin::Terminate;
    case SIGHUP:
        return Origin::Hangup;
    default:
        return Origin::Other;
    }
#endif
}

// How the trace and the service manager name an origin.
const char*
OriginName(TavixApplicationImpl::ShutdownOrigin origin)
{
    typedef TavixApplicationImpl::ShutdownOrigin Origin;
    switch (origin)
    {
    case Origin::Stop:
        return "Stop";
#ifdef _WIN32
    case Origin::Interrupt:
        return "Ctrl+C";
    case Origin::Terminate:
        return "console closed";
#else
    case Origin::Interrupt:
        return "SIGINT";
    case Origin::Terminate:
        return "SIGTERM";
#endif
    case Origin::Hangup:
        return "SIGHUP";
    case Origin::BusinessFailure:
        return "business failure";
    case Origin::None:
    case Origin::Other:
        break;
    }
    return "other shutdown of the communicator";
}

}

class TavixApplicationImpl::BusinessThread : public IceUtil::Thread
{
public:
    // The thread owns a reference on its application, taken by run before the start, until the
    // business function has returned. It is Ice's count dropped by hand rather than a handle
    // member: a member written by this thread would be read again by the destructor, which may
    // run on the kernel's thread, ordered only by the count's atomics inside libIce.
    explicit BusinessThread(TavixApplicationImpl* owner) : owner_(owner) {}

    virtual void run()
    {
        // A shutdown may end the run before the business function asks for its application:
        // Instance on this thread still finds it, as the reference keeps it until the end.
        businessInstance = owner_;
        ScopeExit returned([this] {
            businessInstance = nullptr;
            owner_->BusinessReturned();
            // The object may go here, on this thread, once the kernel has let go of it.
            owner_->__decRef();
        });
        owner_->ExecuteBusinessCode();
    }

private:
    TavixApplicationImpl* const owner_;
};

TavixApplicationImpl::TavixApplicationImpl(int argc, char* argv[], const string& configFile) :
    // Signals are taken by the handler that Launch installs (see there), not by Ice's runner.
    Ice::Application(Ice::NoSignalHandling),
    argc(argc),
    argv(argv),
    configFile(configFile)
{
}

//
// The transitions. Each one is the only place that makes its change of state.
//

void
TavixApplicationImpl::BeginLaunch(void (*code)())
{
    lock_guard<mutex> lock(stateMutex_);
    state_ = RunState::Starting;
    pending_ = ShutdownOrigin::None;
    businessCode_ = code;
    launchedAt_ = Lifecycle::Clock::now();
}

TavixApplicationImpl::ShutdownOrigin
TavixApplicationImpl::EnterRun(Ice::Communicator* communicator)
{
    // Everything a run uses starts afresh, whatever an earlier run left.
    adapters.Open();
    lock_guard<mutex> lock(stateMutex_);
    properties_ = communicator->getProperties();
    nohup_ = properties_->getPropertyAsInt("Ice.Nohup") > 0;
    businessWait_ = properties_->getPropertyAsIntWithDefault("Tavix.BusinessWait", 5);
    businessFailed_ = false;
    origin_ = ShutdownOrigin::None;
    live_ = communicator;
    state_ = RunState::Running;

    const ShutdownOrigin pending = pending_;
    pending_ = ShutdownOrigin::None;
    if (pending == ShutdownOrigin::None || (pending == ShutdownOrigin::Hangup && nohup_))
    {
        return ShutdownOrigin::None;
    }
    // A signal came while the communicator was coming up.
    ShutdownBegins(pending);
    return pending;
}

bool
TavixApplicationImpl::BeginShutdown(ShutdownOrigin origin)
{
    lock_guard<mutex> lock(stateMutex_);
    if (state_ != RunState::Running)
    {
        return false;
    }
    ShutdownBegins(origin);
    return true;
}

void
TavixApplicationImpl::ShutdownBegins(ShutdownOrigin origin)
{
    state_ = RunState::ShuttingDown;
    origin_ = origin;
}

void
TavixApplicationImpl::EndRun(bool completed)
{
    // The runner destroys the communicator as soon as run returns: let the calls into it
    // that are under way finish first, and start no new one.
    {
        unique_lock<mutex> lock(stateMutex_);
        live_ = nullptr;
        changed_.wait(lock, [this] { return users_.load() == 0; });
        // A run left by an exception leaves the object to a retried Start.
        state_ = completed ? RunState::Ended : RunState::Idle;
    }
    // Drop the registry now, before the runner destroys the communicator, so a business
    // thread that outlives the run finds no adapter that is going away.
    adapters.Close();
}

void
TavixApplicationImpl::EndLaunch()
{
    lock_guard<mutex> lock(stateMutex_);
    if (state_ == RunState::Starting)
    {
        state_ = RunState::Idle; // the runner failed before the run: a signal kept for it goes too
        pending_ = ShutdownOrigin::None;
    }
}

bool
TavixApplicationImpl::RunEnded() const
{
    lock_guard<mutex> lock(stateMutex_);
    return state_ == RunState::Ended;
}

bool
TavixApplicationImpl::IsRunning()
{
    return live_.load() != nullptr;
}

//
// The run.
//

int
TavixApplicationImpl::Launch(void (*code)())
{
    BeginLaunch(code);
    ScopeExit ended([this] { EndLaunch(); });

    int n = argc < 0 ? 0 : argc;
    const char* const* v = argv;
    if (!argv || !argv[0])
    {
        n = 1;
        v = emptyArgv;
    }

    // Ice's runner would install its signal handler without a callback and set one only
    // once the communicator is up, dropping the Ctrl+C or SIGTERM that comes in between;
    // the server would then run on. Installed here, the same handler calls back from its
    // first moment. It blocks the signals in this thread and in every thread created after
    // it, and its destructor joins its thread, so no callback outlives this call. The target
    // is set first: a signal may arrive the moment the handler exists.
    signalTarget = this;
    ScopeExit untarget([] { signalTarget = nullptr; });
    unique_ptr<IceUtil::CtrlCHandler> handler;
    try
    {
        handler.reset(new IceUtil::CtrlCHandler(&TavixApplicationImpl::OnSignal));
    }
    catch (const IceUtil::CtrlCHandlerException&)
    {
        {
            Ice::Error out(Ice::getProcessLogger());
            out << "only one instance of the CtrlCHandler class can be used";
        }
        lifecycle_.LaunchEnded(EXIT_FAILURE);
        return EXIT_FAILURE;
    }

    int status;
    if (!configFile.empty())
    {
        status = main(n, v, configFile.c_str(), ICE_INT_VERSION);
    }
    else
    {
        const Ice::InitializationData initData;
        status = main(n, v, initData, ICE_INT_VERSION);
    }
    lifecycle_.LaunchEnded(status);
    return status;
}

int
TavixApplicationImpl::run(int argc, char* argv[])
{
    const Ice::CommunicatorPtr communicator = Ice::Application::communicator();
    // The runner has taken Ice's own options out of the arguments; the kernel's are read as
    // Ice reads those, on top of every file, before anything uses them.
    const Ice::PropertiesPtr properties = communicator->getProperties();
    properties->parseCommandLineOptions("Tavix", Ice::argsToStringSeq(argc, argv));
    lifecycle_.Begin(communicator, configFile, launchedAt_);
    const ShutdownOrigin early = EnterRun(communicator.get());
    if (early != ShutdownOrigin::None)
    {
        ShutDown(early, communicator.get());
    }
    bool completed = false;
    ScopeExit end([&] { EndRun(completed); });

    Messages::Log(Messages::KernelStarted);

    // The thread holds the object until the business function has returned, so a shutdown
    // right after the start never leaves it reading a released object.
    IceUtil::ThreadPtr thread = new BusinessThread(this);
    {
        lock_guard<mutex> lock(stateMutex_);
        businessRunning_ = true;
    }
    __incRef();
    try
    {
        thread->start(0).detach();
    }
    catch (...)
    {
        __decRef(); // the thread never ran; the kernel's own reference keeps the object
        BusinessReturned();
        throw;
    }

    communicator->waitForShutdown();
    // Nobody asked through us: other code shut the communicator down.
    if (BeginShutdown(ShutdownOrigin::Other))
    {
        ShutDown(ShutdownOrigin::Other, communicator.get());
    }

    Messages::Log(Messages::KernelExiting);
    bool failed;
    {
        lock_guard<mutex> lock(stateMutex_);
        failed = businessFailed_;
    }
    completed = true;
    const int status = failed ? EXIT_FAILURE : EXIT_SUCCESS;
    lifecycle_.RunEnded(status);
    return status;
}

void
TavixApplicationImpl::interruptCallback(int)
{
    // Ice's runner calls this only with its own handler, which we never let it install.
    RequestShutdown(ShutdownOrigin::Stop);
}

void
TavixApplicationImpl::RequestShutdown(ShutdownOrigin origin)
{
    {
        lock_guard<mutex> lock(stateMutex_);
        if (origin == ShutdownOrigin::BusinessFailure)
        {
            businessFailed_ = true; // also when a shutdown is already under way
        }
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
    CommunicatorUse communicator(*this);
    if (communicator)
    {
        ShutDown(origin, communicator.operator->());
    }
}

void
TavixApplicationImpl::ShutDown(ShutdownOrigin origin, Ice::Communicator* communicator)
{
    lifecycle_.ShutdownRequested(OriginName(origin));
    if (origin != ShutdownOrigin::Other)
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
    try
    {
        app->RequestShutdown(OriginOf(signal));
    }
    catch (const std::exception& ex)
    {
        Ice::Error out(app->OwnLogger());
        out << "(while interrupting in response to signal " << signal << "): " << ex.what();
    }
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
        lifecycle_.NoBusinessCode();
        return;
    }

    Messages::Log(Messages::BusinessCodeStarting);
    // An exception leaving an IceUtil::Thread calls std::terminate and would take the
    // server down with calls in flight: log it and end the run in order instead. The log
    // line goes out before the shutdown, so it comes before the kernel's last words.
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
    catch (const Ice::Exception& ex)
    {
        // Registering while a signal shuts the server down is a race the host cannot avoid:
        // that is the end it asked for, not a failure of the run.
        if ((dynamic_cast<const Ice::CommunicatorDestroyedException*>(&ex) ||
             dynamic_cast<const Ice::ObjectAdapterDeactivatedException*>(&ex)) &&
            ShutdownUnderway())
        {
            {
                Ice::Warning out(OwnLogger());
                out << "business code ended by the shutdown: " << ex;
            }
            lifecycle_.BusinessEndedByShutdown();
            return;
        }
        {
            // Ice's logger output adds the stack trace when Ice.PrintStackTraces asks for it.
            Ice::Error out(OwnLogger());
            out << "business code raised " << ex;
        }
        ostringstream why;
        why << "business code raised " << ex;
        BusinessFailed(why.str(), false);
        return;
    }
    catch (const std::exception& ex)
    {
        BusinessFailed(string("business code raised an exception: ") + ex.what(), true);
        return;
    }
    catch (...)
    {
        BusinessFailed("business code raised an unknown exception", true);
        return;
    }
    Messages::Log(Messages::BusinessCodeFinished);
    lifecycle_.BusinessReturned();
}

void
TavixApplicationImpl::BusinessFailed(const string& why, bool log)
{
    if (log)
    {
        Ice::Error out(OwnLogger());
        out << why;
    }
    lifecycle_.BusinessFailed(why);
    RequestShutdown(ShutdownOrigin::BusinessFailure);
}

void
TavixApplicationImpl::BusinessReturned()
{
    {
        lock_guard<mutex> lock(stateMutex_);
        businessRunning_ = false;
    }
    changed_.notify_all();
}

bool
TavixApplicationImpl::ShutdownUnderway() const
{
    // Ice's isShutdown terminates the process on a destroyed communicator; the use keeps
    // the runner from destroying it meanwhile.
    CommunicatorUse communicator(*this);
    return !communicator || communicator->isShutdown();
}

Ice::LoggerPtr
TavixApplicationImpl::OwnLogger() const
{
    CommunicatorUse communicator(*this);
    return communicator ? communicator->getLogger() : Ice::getProcessLogger();
}

//
// After the run.
//

void
TavixApplicationImpl::ReleaseResources()
{
    // Only the registry's references go: adapters are neither deactivated nor destroyed here.
    adapters.Close();
    Messages::Log(Messages::ResourcesReleased);
}

void
TavixApplicationImpl::WaitForBusinessCode()
{
    unique_lock<mutex> lock(stateMutex_);
    const auto returned = [this] { return !businessRunning_; };
    if (businessWait_ < 0)
    {
        changed_.wait(lock, returned);
    }
    else if (!changed_.wait_for(lock, chrono::seconds(businessWait_), returned))
    {
        Ice::Warning out(Ice::getProcessLogger());
        out << "business code still running " << businessWait_
            << " s after the run ended (Tavix.BusinessWait); not waiting longer";
    }
}

bool
TavixApplicationImpl::BusinessCodeFailed() const
{
    lock_guard<mutex> lock(stateMutex_);
    return businessFailed_;
}

TavixApplicationImpl*
TavixApplicationImpl::BusinessInstance()
{
    return businessInstance;
}

//
// Uses of the communicator.
//

TavixApplicationImpl::CommunicatorUse::CommunicatorUse(const TavixApplicationImpl& app) : app_(app)
{
    Enter();
}

TavixApplicationImpl::CommunicatorUse::~CommunicatorUse()
{
    Leave();
}

bool
TavixApplicationImpl::CommunicatorUse::Enter()
{
    // Counted before looking, so that the end of the run, which clears live_ before it waits
    // for the count to drop, either sees this use or is seen to have ended.
    app_.users_.fetch_add(1);
    communicator_ = app_.live_.load();
    if (!communicator_)
    {
        Drop();
    }
    return communicator_ != nullptr;
}

void
TavixApplicationImpl::CommunicatorUse::Leave()
{
    if (communicator_)
    {
        communicator_ = nullptr;
        Drop();
    }
}

void
TavixApplicationImpl::CommunicatorUse::Drop()
{
    // The last use out wakes the end of the run, which clears live_ before it waits.
    if (app_.users_.fetch_sub(1) == 1 && !app_.live_.load())
    {
        lock_guard<mutex> lock(app_.stateMutex_);
        app_.changed_.notify_all();
    }
}
