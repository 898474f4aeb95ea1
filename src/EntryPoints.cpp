//
// The exported lifecycle functions and the process-wide application object.
//

#include "TavixApplicationImpl.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

using namespace std;
using namespace Tavix;

namespace
{

// The current application: owned here until its run has ended and Start has let go.
// The pointer is written only under instanceMutex, beside the handle; Instance reads it
// without the lock.
mutex instanceMutex;
TavixApplicationImplPtr current;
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
    lock_guard<mutex> lock(instanceMutex);
    if (current)
    {
        return current.get();
    }
    const string defaultPath = DefaultConfigPath(argv);
    current = new TavixApplicationImpl(argc, argv, configFile ? string(configFile) : defaultPath);
    instance = current.get();
    return current.get();
}

TavixApplication*
Tavix::Instance()
{
    if (TavixApplicationImpl* own = TavixApplicationImpl::BusinessInstance())
    {
        return own;
    }
    return instance.load();
}

bool
Tavix::Start(void (*businessCode)())
{
    TavixApplicationImplPtr app;
    {
        lock_guard<mutex> lock(instanceMutex);
        app = current;
        if (!app || startInProgress)
        {
            return false;
        }
        startInProgress = true;
    }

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

    const bool ended = app->RunEnded();
    bool failed = false;
    {
        lock_guard<mutex> lock(instanceMutex);
        if (ended)
        {
            current = 0;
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
        // The run's status was settled when its shutdown ended; a business function that
        // stopped the kernel may have failed only after that.
        failed = app->BusinessCodeFailed();
    }
    return status == EXIT_SUCCESS && !failed;
}

bool
Tavix::Stop()
{
    TavixApplicationImplPtr app;
    {
        lock_guard<mutex> lock(instanceMutex);
        app = current;
        if (!app)
        {
            return false;
        }
    }
    // Called without the lock: a shutdown may block while adapters leave a locator.
    app->interruptCallback(0);
    return true;
}
