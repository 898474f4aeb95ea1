//
// The kernel: the one implementation of TavixApplication, driven by Ice's runner.
//

#ifndef TAVIX_APPLICATION_IMPL_H
#define TAVIX_APPLICATION_IMPL_H

#include <Tavix/Tavix.h>

#include "AdapterRegistry.h"
#include "Lifecycle.h"

#include <IceUtil/Shared.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace Tavix
{

class TavixApplicationImpl;
typedef IceUtil::Handle<TavixApplicationImpl> TavixApplicationImplPtr;

// Held by the entry points while the object is the current application, by the business
// thread until the business function has returned, and by a Stop in progress.
class TavixApplicationImpl : public TavixApplication, public Ice::Application, public IceUtil::Shared
{
public:
    // The run, as other threads see it. Every change is one of the transitions grouped in
    // TavixApplicationImpl.cpp, made under stateMutex_.
    //
    //   state         operations     Stop / a signal                 adapters
    //   Idle          neutral        Stop raises NullHandle          -
    //   Starting      neutral        Stop raises NullHandle; a       -
    //                                signal is kept for the run
    //   Running       reach Ice      shutdown begins                 created and stored
    //   ShuttingDown  reach Ice      nothing more                    Ice refuses new ones
    //   Ended         neutral        nothing                         none: the run dropped them
    //
    // Idle -> Starting (Launch) -> Running (run entered) -> ShuttingDown (a shutdown request
    // or any other shutdown of the communicator) -> Ended (run returned; Start then releases
    // the object). A runner that fails before run, or a run left by an exception, goes back
    // to Idle: a retried Start is then a first one.
    enum class RunState
    {
        Idle,
        Starting,
        Running,
        ShuttingDown,
        Ended
    };

    // Where the shutdown of a run came from.
    enum class ShutdownOrigin
    {
        None,
        Stop,
        Interrupt, // SIGINT (Ctrl+C)
        Terminate, // SIGTERM, or a console close on Windows
        Hangup,    // SIGHUP; none with Ice.Nohup
        BusinessFailure,
        Other // the communicator was shut down by other code (a servant, the Process facet)
    };

    TavixApplicationImpl(int argc, char* argv[], const std::string& configFile);

    // Ice::Application
    virtual int run(int, char*[]);
    // Stop comes in here with 0; signals go to RequestShutdown directly.
    virtual void interruptCallback(int signal);

    // TavixApplication
    virtual std::string GetProperty(const std::string& key);
    virtual void SetProperty(const std::string& key, const std::string& value);
    virtual bool IsRunning();
    virtual bool AddServant(Ice::ObjectPtr servant, const std::string& adapterName, const std::string& identity,
                            const std::string& endpoints);
    virtual Ice::ObjectPrx AddServantAndGetProxy(Ice::ObjectPtr servant, const std::string& adapterName,
                                                 const std::string& identity, const std::string& endpoints);
    virtual bool HasServant(const std::string& adapterName, const std::string& identity);
    virtual Ice::ObjectPrx GetProxy(const std::string& text, int mode);

    // Runs Ice's runner on the calling thread and returns its status. Only Start calls it.
    int Launch(void (*businessCode)());

    // True once a run has reached its end: the object is then to be released by Start.
    bool RunEnded() const;

    // Empties the registry and logs the release message. Start calls it once per object.
    void ReleaseResources();

    // Waits, up to Tavix.BusinessWait seconds (default 5, read when the run began; negative:
    // no limit), for the business function to return, so that a host returning from main
    // does not tear the process down under it. Warns when it gives up.
    void WaitForBusinessCode();

    // True when the business function of the last run raised, also after the run's shutdown
    // had begun: read once WaitForBusinessCode has returned, it covers a function that
    // stopped the kernel and then failed.
    bool BusinessCodeFailed() const;

    // The application of the business function running on the calling thread, or null.
    static TavixApplicationImpl* BusinessInstance();

private:
    class BusinessThread;

    // The communicator of the current run for the length of one call into Ice, or null
    // outside of the run. The runner destroys the communicator as soon as run returns, and
    // the end of the run waits for every use to end first. (Ice's own static is written by
    // its runner without a lock, so other threads never read it.)
    class CommunicatorUse
    {
    public:
        explicit CommunicatorUse(const TavixApplicationImpl& app);
        ~CommunicatorUse();
        CommunicatorUse(const CommunicatorUse&) = delete;
        CommunicatorUse& operator=(const CommunicatorUse&) = delete;
        explicit operator bool() const { return communicator_ != nullptr; }
        Ice::Communicator* operator->() const { return communicator_; }

        // Ends the use early, around a call that must not hold up the end of the run, and
        // takes it up again; Enter returns false when the run has ended meanwhile.
        void Leave();
        bool Enter();

    private:
        void Drop();
        const TavixApplicationImpl& app_;
        Ice::Communicator* communicator_ = nullptr;
    };

    // Transitions (TavixApplicationImpl.cpp).
    void BeginLaunch(void (*code)());
    void EndLaunch();
    // Starting -> Running; the origin of a signal that came meanwhile, when the run must
    // shut down at once, else None.
    ShutdownOrigin EnterRun(Ice::Communicator* communicator);
    // Running -> ShuttingDown, once; true when this call made the change.
    bool BeginShutdown(ShutdownOrigin origin);
    // The one place a run's shutdown begins, with stateMutex_ held.
    void ShutdownBegins(ShutdownOrigin origin);
    void EndRun(bool completed);
    // Reports a shutdown that has begun and, unless the communicator is shut down already
    // (Other), shuts it down.
    void ShutDown(ShutdownOrigin origin, Ice::Communicator* communicator);

    // Asks the run to shut down; Stop before the run has a communicator raises NullHandle.
    void RequestShutdown(ShutdownOrigin origin);
    static void OnSignal(int signal);
    void ExecuteBusinessCode();
    // Logs why (unless the caller has), tells the lifecycle and ends the run.
    void BusinessFailed(const std::string& why, bool log);
    void BusinessReturned();
    // True when the communicator is shut down or gone: what business code meets is then its consequence.
    bool ShutdownUnderway() const;
    // Our own errors and warnings go to the communicator's logger while there is one
    // (Ice.LogFile, syslog, the journal), else to the process logger.
    Ice::LoggerPtr OwnLogger() const;

    // The named adapter, found, or created and activated by this call or an overlapping
    // one; null when the run has ended. A new adapter gets the servant before it is
    // activated, so it is never reachable without it; added says whether it did. The
    // caller holds no CommunicatorUse.
    Ice::ObjectAdapterPtr CreateAdapter(const std::string& name, const std::string& endpoints,
                                        const Ice::ObjectPtr& servant, const std::string& identity, bool& added);

    const int argc;
    char** const argv;
    const std::string configFile;
    AdapterRegistry adapters;
    Lifecycle lifecycle_;

    mutable std::mutex stateMutex_;
    // Signalled when the last use of the communicator ends and when the business function returns.
    mutable std::condition_variable changed_;
    RunState state_ = RunState::Idle;
    ShutdownOrigin origin_ = ShutdownOrigin::None;  // of this run's shutdown
    ShutdownOrigin pending_ = ShutdownOrigin::None; // a signal while Starting
    bool businessFailed_ = false;
    bool businessRunning_ = false;
    void (*businessCode_)() = nullptr;
    Lifecycle::Clock::time_point launchedAt_; // for the ready trace
    // Per-run settings, read when the run begins.
    bool nohup_ = false;
    int businessWait_ = 5;
    // The communicator's properties, taken once per run: read only under a CommunicatorUse,
    // which keeps the run, and so this handle, from changing.
    Ice::PropertiesPtr properties_;

    // The lock-free side of the state for CommunicatorUse: the communicator while Running
    // or ShuttingDown (written under stateMutex_), and the uses under way.
    std::atomic<Ice::Communicator*> live_{nullptr};
    mutable std::atomic<int> users_{0};
};

}

#endif
