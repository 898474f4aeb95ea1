//
// The business function on its thread.
//

#include "kernel/BusinessSupervisor.h"

#include "kernel/Messages.h"
#include "support/ScopeExit.h"
#include "platform/ThreadPlacement.h"

#include <IceUtil/Thread.h>

#if defined(__GLIBC__)
#    include <cxxabi.h>
#endif

using namespace std;
using namespace Tavix;

namespace
{

// The application of the business function running on this thread, if any. Kept in the
// initial TLS block: the general model's __tls_get_addr would make the library need the
// dynamic loader itself, which then comes earlier in the process's symbol lookup order and
// costs every lookup of the libraries after it at start-up. Eight bytes fit the space that
// glibc keeps for libraries loaded later with dlopen.
#ifdef __ELF__
__attribute__((tls_model("initial-exec")))
#endif
thread_local TavixApplication* businessApplication = nullptr;

}

// An IceUtil::Thread, detached: the function may outlive the run (Tavix.BusinessWait bounds
// only how long Start waits for it), and a std::thread left running at exit would terminate
// the process. Ice's threads also take the signal mask the kernel's handler set up.
class BusinessSupervisor::Thread : public IceUtil::Thread
{
public:
    Thread(BusinessSupervisor& supervisor, void (*code)(), shared_ptr<TavixApplication> owner,
           const Platform::ThreadPlacement& placement, bool printStackTraces) :
        supervisor_(supervisor),
        code_(code),
        owner_(std::move(owner)),
        placement_(placement),
        printStackTraces_(printStackTraces)
    {
    }

    virtual void run()
    {
        placement_.Restore();
        // The thread's handle moves to this frame: a shutdown may end the run before the
        // business function asks for its application, and Instance on this thread still
        // finds it. The object (and the supervisor in it) may go at the end of this frame,
        // once the kernel has let go.
        const shared_ptr<TavixApplication> owner = std::move(owner_);
        BusinessSupervisor& supervisor = supervisor_;
        businessApplication = owner.get();
        ScopeExit returned([&supervisor] {
            businessApplication = nullptr;
            supervisor.Returned();
        });
        supervisor.Execute(code_, printStackTraces_);
    }

private:
    BusinessSupervisor& supervisor_;
    void (*const code_)();
    shared_ptr<TavixApplication> owner_;
    const Platform::ThreadPlacement placement_;
    const bool printStackTraces_;
};

BusinessSupervisor::BusinessSupervisor(Run run) : run_(std::move(run)) {}

void
BusinessSupervisor::Start(void (*code)(), shared_ptr<TavixApplication> owner, bool printStackTraces)
{
    // Started on this thread's CPU, where the caches hold the communicator the runner has
    // just built; the thread gives itself the host's CPUs back first thing.
    const Platform::ThreadPlacement placement;
    ScopeExit restore([&placement] { placement.Restore(); });
    thread_ = new Thread(*this, code, std::move(owner), placement, printStackTraces);
    {
        lock_guard<mutex> lock(mutex_);
        running_ = true;
    }
    try
    {
        thread_->start(0).detach();
    }
    catch (...)
    {
        thread_ = 0; // with the owner's handle it holds
        Returned();  // the thread never ran
        throw;
    }
}

void
BusinessSupervisor::Execute(void (*code)(), bool printStackTraces)
{
    if (!code)
    {
        Messages::Log(Messages::NoBusinessCode);
        run_.ended(BusinessEnd::None, string());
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
        Raised(ex, true, printStackTraces);
        return;
    }
    catch (const Ice::ObjectAdapterDeactivatedException& ex)
    {
        Raised(ex, true, printStackTraces);
        return;
    }
    catch (const Ice::Exception& ex)
    {
        Raised(ex, false, printStackTraces);
        return;
    }
    catch (const std::exception& ex)
    {
        Failed(string("business code raised an exception: ") + ex.what(), nullptr, printStackTraces);
        return;
    }
    catch (...)
    {
        Failed("business code raised an unknown exception", nullptr, printStackTraces);
        return;
    }
    Messages::Log(Messages::BusinessCodeFinished);
    run_.ended(BusinessEnd::Returned, string());
}

void
BusinessSupervisor::Raised(const Ice::Exception& ex, bool shutdownKind, bool printStackTraces)
{
    // Registering while a signal shuts the server down is a race the host cannot avoid:
    // that is the end it asked for, not a failure of the run. Without a shutdown under way
    // the same exception is a failure like any other.
    if (shutdownKind && run_.shutdownUnderway())
    {
        {
            Ice::Warning out(run_.logger());
            out << "business code ended by the shutdown: " << ex;
        }
        run_.ended(BusinessEnd::EndedByShutdown, string());
        return;
    }
    Failed(string("business code raised ") + ex.what(), &ex, printStackTraces);
}

void
BusinessSupervisor::Failed(const string& why, const Ice::Exception* ex, bool printStackTraces)
{
    // The run has failed before the line goes out, and hears of the end only after it, so that
    // the line comes before the kernel's last words.
    run_.failing(why);
    {
        Ice::Error out(run_.logger());
        out << why;
        if (ex && printStackTraces)
        {
            out << '\n' << ex->ice_stackTrace();
        }
    }
    run_.ended(BusinessEnd::Failed, why);
}

void
BusinessSupervisor::Returned()
{
    // Notified under the lock: once a waiter sees the function returned, it may destroy the
    // supervisor, and this thread touches nothing of it after the lock is let go.
    lock_guard<mutex> lock(mutex_);
    running_ = false;
    returned_.notify_all();
}

void
BusinessSupervisor::WaitForReturn(int seconds)
{
    {
        unique_lock<mutex> lock(mutex_);
        const auto returned = [this] { return !running_; };
        if (seconds < 0)
        {
            returned_.wait(lock, returned);
            return;
        }
        if (returned_.wait_for(lock, chrono::seconds(seconds), returned))
        {
            return;
        }
    }
    Ice::Warning out(Ice::getProcessLogger());
    out << "business code still running " << seconds << " s after the run ended (" << SettingName::BusinessWait
        << "); not waiting longer";
}

TavixApplication*
BusinessSupervisor::Current()
{
    return businessApplication;
}
