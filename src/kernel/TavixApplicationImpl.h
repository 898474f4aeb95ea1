//
// The kernel: the one implementation of TavixApplication and Ice's application that runs it.
// It owns the run's parts and delegates to them: the run's state machine, the business
// function's supervisor, the servant operations, the adapter registry and the communicator
// gate. What is left here is the order in which a launch uses them: the configuration read
// and the service mode chosen (Launch); the signal handler, the instruments and Ice's runner
// (LaunchWith); the run itself (run); the shutdown requests of Stop, a signal, the SCM and a
// business function that raised; the run's properties and proxies for the host; and the
// release once the run is over.
//

#ifndef TAVIX_APPLICATION_IMPL_H
#define TAVIX_APPLICATION_IMPL_H

#include <Tavix/Tavix.h>

#include "kernel/AdapterRegistry.h"
#include "kernel/BusinessSupervisor.h"
#include "kernel/CommunicatorGate.h"
#include "kernel/RunStateMachine.h"
#include "kernel/ServantOperations.h"
#include "platform/ConsoleEvents.h"
#include "run/RunEvents.h"
#include "settings/Settings.h"

#include <memory>
#include <mutex>
#include <string>

namespace Tavix
{

class LaunchInstruments;
struct Configuration;

// Owned by the entry points while it is the current application (with a deleter of their
// own, see EntryPoints.cpp), and held by the business thread until the business function
// has returned and by a Stop in progress.
class TavixApplicationImpl : public TavixApplication,
                             public Ice::Application,
                             public std::enable_shared_from_this<TavixApplicationImpl>
{
public:
    TavixApplicationImpl(int argc, char* argv[], const std::string& configFile);
    // Releases the resources (once, whoever destroys the object) and, when this is the
    // current application, lets the entry points forget it.
    virtual ~TavixApplicationImpl();

    // Ice::Application
    virtual int run(int, char*[]);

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

    // An install or uninstall asked for on the command line, done instead of a run: 1 done, 0
    // failed (the reason logged), -1 none was asked for.
    int RunServiceCommand() const;

    // Stop's request, a signal's, the SCM's, a business failure's: the run shuts down, once.
    // Raises NullHandle for a Stop before the run has a communicator.
    void RequestShutdown(ShutdownOrigin origin);

    // True once a run has reached its end: the object is then to be released by Start.
    bool HasEnded() const;
    // True when the business function of the last run raised, however late.
    bool BusinessFailedInRun() const;

    // Empties the registry and logs the release message, once per object.
    void ReleaseResources();

    // Waits, up to Tavix.BusinessWait seconds (negative: no limit), for the business function
    // to return, so that a host returning from main does not tear the process down under it.
    void WaitForBusinessCode();

private:
    typedef CommunicatorGate::Use CommunicatorUse;

    // What one launch hands its run: the settings read before the runner, and what the
    // instruments serve.
    struct LaunchContext
    {
        bool read = false; // the settings were read before the runner
        RunSettings settings;
        RunObserverPtr gauges;
        std::string metricsUrl;
        int metricsPort = 0;
    };

    // One launch with its configuration, as a console run or as the service: the service
    // manager follows it, the signal handler and the instruments are installed, Ice's runner
    // runs it.
    int LaunchWith(const Configuration& configuration);
    // The signal handler for the launch (TavixApplicationImpl.cpp); null, the reason logged,
    // when another one exists.
    class LaunchSignals;
    std::unique_ptr<LaunchSignals> TakeSignals();
    // What watches the server while it runs, from the launch's settings; false, the reason
    // logged, when the launch cannot have it (a bad metrics endpoint, say).
    bool PrepareInstruments(LaunchInstruments& instruments);
    // Ice's runner, on the properties read when there are some; its status.
    int CallRunner(const Configuration& configuration, const LaunchInstruments& instruments);

    static void OnSignal(int signal);
    void BusinessEnded(BusinessEnd how, const std::string& why);
    // True when the communicator is shut down or gone: what business code meets is then its consequence.
    bool ShutdownUnderway();
    // Our own errors and warnings go to the communicator's logger while there is one
    // (Ice.LogFile, syslog, the journal), else to the process logger.
    Ice::LoggerPtr RunLogger();

    const int argc_;
    char** const argv_;
    const std::string configFile_;
    AdapterRegistry adapters_;
    CommunicatorGate gate_;
    RunEvents events_;
    RunStateMachine machine_;
    ServantOperations servants_;
    BusinessSupervisor business_;

    // Written by LaunchWith before the runner, and by run's own reading when the launch could
    // not read its files; read on the same thread, by the run and by Start after it.
    LaunchContext launch_;
    void (*businessCode_)() = nullptr;
    // What the signal handler takes of the launch's settings: written before the handler
    // exists, never while it does, and read by the handler's thread.
    Platform::SignalSettings signalSettings_;

    std::mutex releaseMutex_;
    bool released_ = false;
    // The run's communicator's properties, the command line's --Tavix.* options among them
    // (put there before the runner, or by run itself when the launch could not read its
    // files). Set by run before the gate opens; GetProperty and SetProperty use it only under
    // a CommunicatorUse, which exists only while the gate is open, so the handle never changes
    // under them.
    Ice::PropertiesPtr properties_;
};

// The entry points let go of the current application when it is destroyed (EntryPoints.cpp).
void ForgetApplication(TavixApplicationImpl* app);

}

#endif
