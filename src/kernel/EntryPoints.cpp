//
// The exported lifecycle functions and the process-wide application object.
//

#include "kernel/TavixApplicationImpl.h"
#include "platform/ParentProcess.h"
#include "service/ServiceMode.h"
#include "support/ScopeExit.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

using namespace std;
using namespace Tavix;

namespace
{

// Owns the current application for the entry points. A host may delete the object itself
// (the interface's destructor is public): its destructor then disarms this owner, so that
// letting go of the handle does not delete it a second time.
struct Owner
{
    void operator()(TavixApplicationImpl* app) const
    {
        if (armed)
        {
            delete app;
        }
    }
    bool armed = true;
};

// The current application: owned here until its run has ended and Start has let go. The
// pointer is written only under instanceMutex, beside the handle; Instance reads it without
// the lock. Never destroyed: nothing of the library's own runs when the process exits.
mutex instanceMutex;
shared_ptr<TavixApplicationImpl>& current = *new shared_ptr<TavixApplicationImpl>;
atomic<TavixApplicationImpl*> instance{nullptr};
bool startInProgress = false;

const char* const configName = "app.cfg";

string
DefaultConfigPath(char* argv[])
{
    string path = (argv && argv[0]) ? argv[0] : "";
    replace(path.begin(), path.end(), '\\', '/');
    const string::size_type slash = path.rfind('/');
    if (slash == string::npos)
    {
        return configName;
    }
    const string directory = path.substr(0, slash);
    // ASCII reads the same in every console encoding; converting it would only cost the
    // start-up an iconv set-up (about 0.1 ms).
    const bool ascii = all_of(directory.begin(), directory.end(), [](char c) { return (c & 0x80) == 0; });
    return (ascii ? directory : StringToUTF8String(directory)) + "/" + configName;
}

}

TavixApplication*
Tavix::CreateApplication(int argc, char* argv[], char* configFile)
{
    Platform::NoteParent();
    lock_guard<mutex> lock(instanceMutex);
    if (current)
    {
        return current.get();
    }
    const string defaultPath = DefaultConfigPath(argv);
    current = shared_ptr<TavixApplicationImpl>(
        new TavixApplicationImpl(argc, argv, configFile ? string(configFile) : defaultPath), Owner());
    instance = current.get();
    return current.get();
}

TavixApplication*
Tavix::Instance()
{
    if (TavixApplication* own = BusinessSupervisor::Current())
    {
        return own;
    }
    return instance.load();
}

bool
Tavix::Start(void (*businessCode)())
{
    shared_ptr<TavixApplicationImpl> app;
    {
        lock_guard<mutex> lock(instanceMutex);
        app = current;
        if (!app || startInProgress)
        {
            return false;
        }
        startInProgress = true;
    }

    // --Tavix.Service.Install or --Tavix.Service.Uninstall: done instead of a run.
    const int command = app->RunServiceCommand();
    if (command >= 0)
    {
        lock_guard<mutex> lock(instanceMutex);
        startInProgress = false;
        return command == 1;
    }

    // A service's SERVICE_STOPPED is the last thing Start does: after the release and the wait
    // for the business function, with this handle let go of first.
    ScopeExit stopped([&app] {
        app.reset();
        Platform::EndService();
    });
    int status;
    try
    {
        status = app->Launch(businessCode);
    }
    catch (...)
    {
        lock_guard<mutex> lock(instanceMutex);
        startInProgress = false;
        throw;
    }

    const bool ended = app->HasEnded();
    shared_ptr<TavixApplicationImpl> released; // dropped outside the lock: its destructor takes it
    {
        lock_guard<mutex> lock(instanceMutex);
        if (ended)
        {
            released.swap(current);
            instance = nullptr;
        }
        startInProgress = false;
    }
    if (ended)
    {
        // Released only now that the runner has returned: its interrupt callbacks reach the
        // object until the communicator is destroyed, and they must not find it gone. The
        // object itself goes with the last handle, here or on the business thread.
        app->ReleaseResources();
        app->WaitForBusinessCode();
        // A business function that stopped the kernel and then raised ended the run before
        // it failed: the run's status could not know.
        if (app->BusinessFailedInRun())
        {
            return false;
        }
    }
    return status == EXIT_SUCCESS;
}

bool
Tavix::Stop()
{
    shared_ptr<TavixApplicationImpl> app;
    {
        lock_guard<mutex> lock(instanceMutex);
        app = current;
        if (!app)
        {
            return false;
        }
    }
    // Called without the lock: a shutdown may block while adapters leave a locator.
    app->RequestShutdown(ShutdownOrigin::Stop);
    return true;
}

void
Tavix::ForgetApplication(TavixApplicationImpl* app)
{
    shared_ptr<TavixApplicationImpl> forgotten;
    {
        lock_guard<mutex> lock(instanceMutex);
        if (current.get() != app)
        {
            return; // released by Start already, or never the current one
        }
        // Deleted by the host: the handle must not delete it again.
        get_deleter<Owner>(current)->armed = false;
        forgotten.swap(current);
        instance = nullptr;
    }
}
