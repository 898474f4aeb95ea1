//
// The kernel: the one implementation of TavixApplication, driven by Ice's runner.
//

#ifndef TAVIX_APPLICATION_IMPL_H
#define TAVIX_APPLICATION_IMPL_H

#include <Tavix/Tavix.h>

#include "kernel/AdapterRegistry.h"
#include "kernel/CommunicatorGate.h"
#include "run/RunEvents.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Tavix
{

// Owned by the entry points while it is the current application (with a deleter of their
// own, see EntryPoints.cpp), and held by the business thread until the business function
// has returned and by a Stop in progress.
class TavixApplicationImpl : public TavixApplication,
                             public Ice::Application,
                             public std::enable_shared_from_this<TavixApplicationImpl>
{
public:
    // The run, as other threads see it. Every change is one of the transitions grouped in
    // TavixApplicationImpl.cpp, made under stateMutex_, and each says its event there.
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

    TavixApplicationImpl(int argc, char* argv[], const std::string& configFile);
    // Releases the resources (once, whoever destroys the object) and, when this is the
    // current application, lets the entry points forget it.
    virtual ~TavixApplicationImpl();

    // Ice::Application
    virtual int run(int, char*[]);
    // The signal handler comes in here, with the signal's number.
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

    // Stop's request: the run shuts down; before the run has a communicator, raises NullHandle.
    void RequestStop();

    // True once a run has reached its end: the object is then to be released by Start.
    bool RunEnded() const;
    // True when the business function of the last run raised, however late.
    bool BusinessFailedInRun() const;

    // Empties the registry and logs the release message, once per object.
    void ReleaseResources();

    // Waits, up to Tavix.BusinessWait seconds (default 5, read when the run began; negative:
    // no limit), for the business function to return, so that a host returning from main
    // does not tear the process down under it. Warns when it gives up.
    void WaitForBusinessCode();

    // The application of the business function running on the calling thread, or null.
    static TavixApplicationImpl* BusinessInstance();

private:
    class BusinessThread;
    typedef CommunicatorGate::Use CommunicatorUse;

    // Launch's own part, as a console run or as the service.
    int LaunchHere(void (*code)());

    // Transitions (TavixApplicationImpl.cpp).
    void BeginLaunch(void (*code)());
    void EndLaunch(int status);
    // Starting -> Running; the origin of a signal that came meanwhile, when the run must
    // shut down at once, else None.
    ShutdownOrigin EnterRun(const RunBegin& run);
    // Running -> ShuttingDown, once; true when this call made the change.
    bool BeginShutdown(ShutdownOrigin origin);
    void EndRun(bool completed);
    // With stateMutex_ held: the one place a run's shutdown begins, and the one place it
    // becomes ready.
    void ShutdownBegins(ShutdownOrigin origin);
    void ReadyIfDue();
    void AdapterActive(const std::string& name, const Ice::ObjectAdapterPtr& adapter);

    void RequestShutdown(ShutdownOrigin origin);
    static void OnSignal(int signal);
    void ExecuteBusinessCode();
    // Records how the business function ended and says so.
    void BusinessEnded(BusinessEnd how, const std::string& why);
    // An Ice exception from the business function; shutdownKind: one that a shutdown under
    // way makes Ice raise.
    void BusinessRaised(const Ice::Exception& ex, bool shutdownKind);
    // Logs why (with Ice's stack trace when Ice.PrintStackTraces asks for it) and ends the run.
    void BusinessFailed(const std::string& why, const Ice::Exception* ex);
    void BusinessThreadEnded();
    bool PrintStackTraces();
    // True when the communicator is shut down or gone: what business code meets is then its consequence.
    bool ShutdownUnderway();
    // Our own errors and warnings go to the communicator's logger while there is one
    // (Ice.LogFile, syslog, the journal), else to the process logger.
    Ice::LoggerPtr OwnLogger();

    // The named adapter, found, or created and activated by this call or an overlapping
    // one; null when the run has ended. A new adapter gets the servant before it is
    // activated, so it is never reachable without it; added says whether it did. The
    // caller holds no CommunicatorUse.
    Ice::ObjectAdapterPtr CreateAdapter(const std::string& name, const std::string& endpoints,
                                        const Ice::ObjectPtr& servant, const std::string& identity, bool& added);

    const int argc_;
    char** const argv_;
    const std::string configFile_;
    AdapterRegistry adapters_;
    CommunicatorGate gate_;
    RunEvents events_;

    mutable std::mutex stateMutex_;
    // Signalled when the business function returns.
    std::condition_variable businessChanged_;
    RunState state_ = RunState::Idle;
    ShutdownOrigin pending_ = ShutdownOrigin::None; // a signal while Starting
    LaunchEnd launch_{};                            // how this launch went, so far
    std::string businessFailure_;                   // why the business function failed, if it did
    // What readiness waits for: the business function's return, or these adapters.
    bool readyOnAdapters_ = false;
    std::set<std::string> awaitedAdapters_;
    bool businessRunning_ = false;
    bool released_ = false;
    void (*businessCode_)() = nullptr;
    RunClock::time_point launchedAt_;
    // Per-run settings, read when the run begins.
    bool nohup_ = false;
    int businessWait_ = 5;
    // The communicator's properties, taken once per run: read only under a CommunicatorUse,
    // which keeps the run, and so this handle, from changing.
    Ice::PropertiesPtr properties_;
};

// The entry points let go of the current application when it is destroyed (EntryPoints.cpp).
void ForgetApplication(TavixApplicationImpl* app);

}

#endif
