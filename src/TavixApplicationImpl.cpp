//
// The kernel's life: construction, run, interrupts, the business thread, release.
//

#include "TavixApplicationImpl.h"

#include "Messages.h"

#include <IceUtil/CtrlCHandler.h>

#include <csignal>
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

// The application of the business function running on this thread, if any.
thread_local TavixApplicationImpl* businessInstance = nullptr;

}

TavixApplicationImpl::TavixApplicationImpl(int argc, char* argv[], const string& configFile) :
    // Signals are taken by the handler that Launch installs (see there), not by Ice's runner.
    Ice::Application(Ice::NoSignalHandling),
    argc(argc),
    argv(argv),
    configFile(configFile),
    businessThread(new BusinessThreadExec(this)),
    businessCode(nullptr)
{
}

TavixApplicationImpl::~TavixApplicationImpl()
{
    ReleaseResources();
}

int
TavixApplicationImpl::Launch(void (*code)())
{
    businessCode = code;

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
    struct Untarget
    {
        ~Untarget() { signalTarget = nullptr; }
    } untarget;
    unique_ptr<IceUtil::CtrlCHandler> handler;
    try
    {
        handler.reset(new IceUtil::CtrlCHandler(&TavixApplicationImpl::OnSignal));
    }
    catch (const IceUtil::CtrlCHandlerException&)
    {
        Ice::Error out(Ice::getProcessLogger());
        out << "only one instance of the CtrlCHandler class can be used";
        return EXIT_FAILURE;
    }

    if (!configFile.empty())
    {
        return main(n, v, configFile.c_str(), ICE_INT_VERSION);
    }
    const Ice::InitializationData initData;
    return main(n, v, initData, ICE_INT_VERSION);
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
        app->interruptCallback(signal);
    }
    catch (const std::exception& ex)
    {
        Ice::Error out(Ice::getProcessLogger());
        out << "(while interrupting in response to signal " << signal << "): " << ex.what();
    }
}

int
TavixApplicationImpl::run(int, char*[])
{
    const Ice::CommunicatorPtr communicator = Ice::Application::communicator();
    bool interrupted;
    {
        lock_guard<mutex> lock(stateMutex_);
        properties_ = communicator ? communicator->getProperties() : Ice::PropertiesPtr();
        live_ = communicator.get();
        runEntered_ = true;
        nohup_ = properties_ && properties_->getPropertyAsInt("Ice.Nohup") > 0;
        businessWait_ = properties_ ? properties_->getPropertyAsIntWithDefault("Tavix.BusinessWait", 5) : 5;
        interrupted = pendingInterrupt_ || (pendingHangup_ && !nohup_);
    }
    if (interrupted && communicator)
    {
        // A signal came while the communicator was coming up.
        communicator->shutdown();
    }

    // Whatever way run is left, other threads stop seeing a running kernel.
    struct EndOfRun
    {
        TavixApplicationImpl* self;
        ~EndOfRun()
        {
            // The runner destroys the communicator as soon as run returns: let the calls into
            // it that are under way finish first, and start no new one.
            {
                unique_lock<mutex> lock(self->stateMutex_);
                self->live_ = nullptr;
                self->closing_ = true;
                self->usersDone_.wait(lock, [this] { return self->users_.load() == 0; });
            }
            // Drop the registry now, before the runner destroys the communicator, so a
            // business thread that outlives the run finds no adapter that is going away.
            map<string, Ice::ObjectAdapterPtr> dropped;
            {
                lock_guard<mutex> lock(self->registryMutex_);
                self->closed_ = true;
                dropped.swap(self->adapters);
            }
        }
    } endOfRun{this};

    Messages::Log(Messages::KernelStarted);

    // The business thread holds the object until the business function has returned, so a
    // shutdown right after the start never leaves it reading a released object.
    Retain();
    {
        lock_guard<mutex> lock(businessMutex_);
        businessRunning_ = true;
    }
    try
    {
        businessThread->start(0).detach();
    }
    catch (...)
    {
        {
            lock_guard<mutex> lock(businessMutex_);
            businessRunning_ = false;
        }
        Release();
        throw;
    }

    communicator->waitForShutdown();

    Messages::Log(Messages::KernelExiting);
    runCompleted_ = true;
    return businessFailed_ ? EXIT_FAILURE : EXIT_SUCCESS;
}

void
TavixApplicationImpl::interruptCallback(int signal)
{
    {
        lock_guard<mutex> lock(stateMutex_);
        if (!live_)
        {
            if (runEntered_)
            {
                return; // the run is ending or over: nothing is left to shut down
            }
            if (signal == 0)
            {
                // Stop before the runner has brought the communicator up.
                throw IceUtil::NullHandleException(__FILE__, __LINE__);
            }
            // The communicator is still coming up: run shuts it down as soon as it has it.
#ifndef _WIN32
            if (signal == SIGHUP)
            {
                pendingHangup_ = true; // whether it counts depends on Ice.Nohup, not read yet
                return;
            }
#endif
            pendingInterrupt_ = true;
            return;
        }
#ifndef _WIN32
        // Ice.Nohup keeps a server running when its terminal goes away.
        if (signal == SIGHUP && nohup_)
        {
            return;
        }
#endif
    }
    CommunicatorUse communicator(*this);
    if (communicator)
    {
        communicator->shutdown();
    }
}

void
TavixApplicationImpl::ExecuteBusinessCode()
{
    void (*code)() = businessCode;
    if (!code)
    {
        Messages::Log(Messages::NoBusinessCode);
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
    catch (const Ice::Exception& ex)
    {
        // Registering while a signal shuts the server down is a race the host cannot avoid:
        // that is the end it asked for, not a failure of the run.
        if ((dynamic_cast<const Ice::CommunicatorDestroyedException*>(&ex) ||
             dynamic_cast<const Ice::ObjectAdapterDeactivatedException*>(&ex)) &&
            ShutdownUnderway())
        {
            Ice::Warning out(Ice::getProcessLogger());
            out << "business code ended by the shutdown: " << ex;
            return;
        }
        Ice::Error out(Ice::getProcessLogger());
        out << "business code raised " << ex;
        FailRun();
        return;
    }
    catch (const std::exception& ex)
    {
        Ice::Error out(Ice::getProcessLogger());
        out << "business code raised an exception: " << ex.what();
        FailRun();
        return;
    }
    catch (...)
    {
        Ice::Error out(Ice::getProcessLogger());
        out << "business code raised an unknown exception";
        FailRun();
        return;
    }
    Messages::Log(Messages::BusinessCodeFinished);
}

void
TavixApplicationImpl::FailRun()
{
    businessFailed_ = true;
    CommunicatorUse communicator(*this);
    if (communicator)
    {
        communicator->shutdown();
    }
}

bool
TavixApplicationImpl::ShutdownUnderway() const
{
    // Ice's isShutdown terminates the process on a destroyed communicator; the use keeps
    // the runner from destroying it meanwhile.
    CommunicatorUse communicator(*this);
    return !communicator || communicator->isShutdown();
}

void
TavixApplicationImpl::ReleaseResources()
{
    map<string, Ice::ObjectAdapterPtr> dropped;
    {
        lock_guard<mutex> lock(registryMutex_);
        if (resourcesReleased_)
        {
            return;
        }
        resourcesReleased_ = true;
        dropped.swap(adapters);
    }
    // Only the registry's references go: adapters are neither deactivated nor destroyed here.
    dropped.clear();
    Messages::Log(Messages::ResourcesReleased);
}

void
TavixApplicationImpl::WaitForBusinessCode()
{
    unique_lock<mutex> lock(businessMutex_);
    const auto returned = [this] { return !businessRunning_; };
    if (businessWait_ < 0)
    {
        businessReturned_.wait(lock, returned);
    }
    else if (!businessReturned_.wait_for(lock, chrono::seconds(businessWait_), returned))
    {
        Ice::Warning out(Ice::getProcessLogger());
        out << "business code still running " << businessWait_
            << " s after the run ended (Tavix.BusinessWait); not waiting longer";
    }
}

void
TavixApplicationImpl::Release()
{
    if (refs_.fetch_sub(1, memory_order_acq_rel) == 1)
    {
        delete this;
    }
}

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
    // Counted before looking, so that run, which clears live_ before it waits for the count
    // to drop, either sees this use or is seen to have ended.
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
    if (app_.users_.fetch_sub(1) == 1 && app_.closing_.load())
    {
        lock_guard<mutex> lock(app_.stateMutex_);
        app_.usersDone_.notify_all();
    }
}

TavixApplicationImpl*
TavixApplicationImpl::BusinessInstance()
{
    return businessInstance;
}

void
TavixApplicationImpl::BusinessThreadExec::run()
{
    TavixApplicationImpl* const app = owner;
    // A shutdown may end the run before the business function asks for its application:
    // Instance on this thread still finds it (it lives until the function returns).
    businessInstance = app;
    struct Hold
    {
        TavixApplicationImpl* app;
        ~Hold()
        {
            businessInstance = nullptr;
            {
                lock_guard<mutex> lock(app->businessMutex_);
                app->businessRunning_ = false;
            }
            app->businessReturned_.notify_all();
            // The last handle on this thread object is then the running thread's own, so
            // the object goes on this thread once it is done with it.
            app->businessThread = 0;
            app->Release();
        }
    } hold{app};
    app->ExecuteBusinessCode();
}
