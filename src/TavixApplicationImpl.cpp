//
// The kernel's life: construction, run, interrupts, the business thread, release.
//

#include "TavixApplicationImpl.h"

#include "Messages.h"

#include <IceUtil/CtrlCHandler.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#if defined(__GLIBC__)
#    include <cxxabi.h>
#endif

using namespace std;
using namespace Tavix;

namespace
{

// What the runner sees in place of a missing argument vector: one empty first argument.
const char* const emptyArgv[] = {"", nullptr};

// Business threads that have not finished. A host that returns from main as soon as Start
// returns would otherwise destroy Ice's statics under a business thread that is still on
// its way (the process then aborts at exit); the exit waits for them, a bounded while.
// Never destroyed: a thread may still finish after the exit has stopped waiting.
struct BusinessThreads
{
    mutex lock;
    condition_variable done;
    int running = 0;
};

BusinessThreads& Business()
{
    static BusinessThreads* const threads = new BusinessThreads;
    return *threads;
}

void WaitForBusinessThreads()
{
    BusinessThreads& b = Business();
    unique_lock<mutex> lock(b.lock);
    b.done.wait_for(lock, chrono::seconds(10), [&b] { return b.running == 0; });
}

void BusinessThreadStarting()
{
    static once_flag registered;
    call_once(registered, [] { atexit(WaitForBusinessThreads); });
    lock_guard<mutex> lock(Business().lock);
    ++Business().running;
}

void BusinessThreadEnded()
{
    BusinessThreads& b = Business();
    {
        lock_guard<mutex> lock(b.lock);
        --b.running;
    }
    b.done.notify_all();
}

thread_local TavixApplicationImpl* businessInstance = nullptr;

// The application whose run the signal thread serves; set around the runner by Launch.
atomic<TavixApplicationImpl*> signalTarget{nullptr};

void OnSignal(int signal)
{
    TavixApplicationImpl* const app = signalTarget.load();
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
        Ice::Warning out(Ice::getProcessLogger());
        out << "signal " << signal << " could not shut the kernel down: " << ex.what();
    }
}

}

TavixApplicationImpl::TavixApplicationImpl(int argc, char* argv[], const string& configFile) :
    // The kernel handles the signals itself (see Launch).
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

    // Ice's own signal handling drops a signal that comes while the communicator is being
    // initialized, and the server then runs on; this handler keeps it for run. Made here, it
    // blocks the signals in this thread and the threads made after it, as Ice's would.
    struct Target
    {
        explicit Target(TavixApplicationImpl* app) { signalTarget = app; }
        ~Target() { signalTarget = nullptr; }
    } target(this);
    unique_ptr<IceUtil::CtrlCHandler> handler;
    try
    {
        handler.reset(new IceUtil::CtrlCHandler(OnSignal));
    }
    catch (const IceUtil::CtrlCHandlerException&)
    {
        Ice::Error out(Ice::getProcessLogger());
        out << "the host already handles SIGINT, SIGTERM and SIGHUP with an IceUtil::CtrlCHandler";
        return EXIT_FAILURE;
    }

    // The handler goes (and its thread with it) before the target does.
    if (!configFile.empty())
    {
        return main(n, v, configFile.c_str(), ICE_INT_VERSION);
    }
    const Ice::InitializationData initData;
    return main(n, v, initData, ICE_INT_VERSION);
}

int
TavixApplicationImpl::run(int, char*[])
{
    const Ice::CommunicatorPtr communicator = Ice::Application::communicator();
    int pending;
    {
        lock_guard<mutex> lock(stateMutex_);
        communicator_ = communicator;
        runEntered_ = true;
        nohup_ = communicator && communicator->getProperties()->getPropertyAsInt("Ice.Nohup") > 0;
        pending = pendingSignal_;
#ifndef _WIN32
        if (pending == SIGHUP && nohup_)
        {
            pending = 0;
        }
#endif
    }
    if (pending)
    {
        // A signal came while the communicator was being initialized.
        ShutDown(communicator);
    }

    // Whatever way run is left, other threads stop seeing a running kernel.
    struct EndOfRun
    {
        TavixApplicationImpl* self;
        ~EndOfRun()
        {
            {
                lock_guard<mutex> lock(self->stateMutex_);
                self->communicator_ = 0;
            }
            // Drop the registry now, before the runner destroys the communicator, so a
            // business thread that outlives the run finds no adapter that is going away.
            map<string, Ice::ObjectAdapterPtr> dropped;
            {
                unique_lock<mutex> lock(self->registryMutex_);
                self->released_ = true;
                dropped.swap(self->adapters);
                // Adapters under construction are finished before the runner destroys the
                // communicator (see FindOrCreateAdapter); activations are not waited for.
                self->adapterCreated_.wait(lock, [this] { return self->constructing_ == 0; });
            }
        }
    } endOfRun{this};

    Messages::Log(Messages::KernelStarted);

    // The business thread holds the object until the business function has returned, so a
    // shutdown right after the start never leaves it reading a released object.
    Retain();
    BusinessThreadStarting();
    try
    {
        businessThread->start(0).detach();
    }
    catch (...)
    {
        BusinessThreadEnded();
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
    Ice::CommunicatorPtr communicator;
    bool runEntered;
    {
        lock_guard<mutex> lock(stateMutex_);
        if (signal != 0 && !runEntered_)
        {
            // Too early for a communicator to shut down: run does it once there is one.
            pendingSignal_ = signal;
            return;
        }
#ifndef _WIN32
        // SIGHUP reaches the handler whatever Ice.Nohup says; honour the setting.
        if (signal == SIGHUP && nohup_)
        {
            return;
        }
#else
        (void)signal;
#endif
        communicator = communicator_;
        runEntered = runEntered_;
    }
    if (!communicator && runEntered)
    {
        // The run is ending or over: nothing is left to shut down.
        return;
    }
    // Before the runner has brought the communicator up this raises IceUtil::NullHandleException.
    ShutDown(communicator);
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
    const Ice::CommunicatorPtr communicator = Communicator();
    if (communicator)
    {
        ShutDown(communicator);
    }
}

void
TavixApplicationImpl::ShutDown(const Ice::CommunicatorPtr& communicator)
{
    try
    {
        communicator->shutdown();
    }
    catch (const Ice::CommunicatorDestroyedException&)
    {
        // Taken just before the run ended and the runner destroyed it: already shut down.
    }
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
        released_ = true;
        dropped.swap(adapters);
    }
    // Only the registry's references go: adapters are neither deactivated nor destroyed here.
    dropped.clear();
    Messages::Log(Messages::ResourcesReleased);
}

void
TavixApplicationImpl::Release()
{
    if (refs_.fetch_sub(1, memory_order_acq_rel) == 1)
    {
        delete this;
    }
}

Ice::CommunicatorPtr
TavixApplicationImpl::Communicator() const
{
    lock_guard<mutex> lock(stateMutex_);
    return communicator_;
}

void
TavixApplicationImpl::BusinessThreadExec::run()
{
    TavixApplicationImpl* const app = owner;
    struct Hold
    {
        TavixApplicationImpl* app;
        // May free the application, which drops its handle on this thread object; the
        // running thread keeps a handle of its own until run returns.
        ~Hold()
        {
            businessInstance = nullptr;
            app->Release();
            BusinessThreadEnded();
        }
    } hold{app};
    // A business function that starts after a quick shutdown still finds its application.
    businessInstance = app;
    app->ExecuteBusinessCode();
}

TavixApplicationImpl*
TavixApplicationImpl::BusinessInstance()
{
    return businessInstance;
}
