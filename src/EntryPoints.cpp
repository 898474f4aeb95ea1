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

// Written only under instanceMutex; read without it by Instance.
atomic<TavixApplicationImpl*> instance{nullptr};
mutex instanceMutex;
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
    if (TavixApplicationImpl* app = instance.load())
    {
        return app;
    }
    const string defaultPath = DefaultConfigPath(argv);
    TavixApplicationImpl* app = new TavixApplicationImpl(argc, argv, configFile ? string(configFile) : defaultPath);
    instance = app;
    return app;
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
    TavixApplicationImpl* app;
    {
        lock_guard<mutex> lock(instanceMutex);
        app = instance.load();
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

    const bool completed = app->RunCompleted();
    {
        lock_guard<mutex> lock(instanceMutex);
        if (completed)
        {
            instance = nullptr;
        }
        startInProgress = false;
    }
    if (completed)
    {
        // Released only now that the runner has returned: its interrupt callbacks reach the
        // object until the communicator is destroyed, and they must not find it gone.
        app->ReleaseResources();
        app->WaitForBusinessCode();
        app->Release();
    }
    return status == EXIT_SUCCESS;
}

bool
Tavix::Stop()
{
    TavixApplicationImpl* app;
    {
        lock_guard<mutex> lock(instanceMutex);
        app = instance.load();
        if (!app)
        {
            return false;
        }
        // Held without the lock: a shutdown may block while adapters leave a locator.
        app->Retain();
    }
    struct Hold
    {
        TavixApplicationImpl* app;
        ~Hold() { app->Release(); }
    } hold{app};
    app->interruptCallback(0);
    return true;
}
