//
// Service mode on Windows. The SCM starts an own-process service and waits for it to connect
// through StartServiceCtrlDispatcherW, which blocks until the service has stopped. The
// dispatcher runs on a thread of its own and the launch on the caller's, as in a console run.
// Under Wine the dispatcher takes about 10 s to fail when the SCM did not start the process,
// so it is called only when the SCM did (ServiceDetection.h) or Tavix.Service=1. The dispatcher runs once per process:
// a Start after the service has stopped fails.
//

#include "service/ServiceMode.h"

#include "support/ScopeExit.h"
#include "support/BackgroundWorker.h"
#include "support/Failures.h"
#include "service/ServiceControls.h"
#include "service/ServiceDetection.h"
#include "service/ServiceLogs.h"
#include "service/ServiceSession.h"
#include "service/ScmReporter.h"

#include <Ice/Ice.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std;
using namespace Tavix;

namespace
{

struct Session
{
    mutex stateMutex;
    condition_variable changed;
    bool connected = false;       // ServiceMain has registered its handler
    bool dispatcherEnded = false; // StartServiceCtrlDispatcherW has returned
    bool refused = false;         // ServiceMain could not register its handler
    bool launchEnded = false;
    DWORD dispatcherError = 0;
    DWORD startWaitHintMs = Platform::startWaitHintMs;
    vector<string> startArguments; // ServiceMain's after the service's name, in the ANSI code page
    wstring name;
    shared_ptr<Platform::ServiceStatus> status;

    // How the controls reach the run: the SCM's handler only records a control and returns
    // (it has 30 s, and Ice's shutdown may wait on a locator); the requester thread passes
    // it on with no lock held. request is cleared when the launch ends.
    mutex requestMutex;
    function<void(ShutdownOrigin)> request;
    deque<ShutdownOrigin> requested;
    unique_ptr<BackgroundWorker> requester;
    unique_ptr<Platform::ServiceControls> controls;

    BackgroundWorker::Clock::time_point PassOnRequests()
    {
        for (;;)
        {
            function<void(ShutdownOrigin)> pass;
            ShutdownOrigin origin;
            {
                lock_guard<mutex> lock(requestMutex);
                if (requested.empty() || !request)
                {
                    requested.clear();
                    return BackgroundWorker::Clock::time_point::max();
                }
                origin = requested.front();
                requested.pop_front();
                pass = request;
            }
            try
            {
                pass(origin);
            }
            catch (const std::exception& ex)
            {
                ReportFailure(string("the service's stop request failed: ") + ex.what());
            }
        }
    }
};

// The session the dispatcher's ServiceMain joins: set before the dispatcher starts, and kept
// after the launch until EndService.
shared_ptr<Session> current;
mutex currentMutex;
atomic<bool> inService{false};
// A dispatcher has connected in this process: the SCM takes no second one.
atomic<bool> dispatched{false};
// Never destroyed: a process that exits while it runs must not end in std::terminate.
thread& dispatcherThread = *new thread;

shared_ptr<Session>
CurrentSession()
{
    lock_guard<mutex> lock(currentMutex);
    return current;
}

// A service starts in the system directory: relative paths (Ice.LogFile, IceSSL's files)
// are to mean the executable's directory.
void
WorkInExecutableDirectory()
{
    wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
        {
            return;
        }
        if (n < path.size())
        {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const wstring::size_type slash = path.find_last_of(L"\\/");
    if (slash != wstring::npos)
    {
        SetCurrentDirectoryW(path.substr(0, slash).c_str());
    }
}

void WINAPI
ServiceMain(DWORD argc, LPWSTR* argv)
{
    const shared_ptr<Session> session = CurrentSession();
    if (!session)
    {
        return;
    }
    const wstring name = argc > 0 && argv[0] ? argv[0] : L"";
    // In the code page of the process's own argv, which they join.
    vector<string> arguments;
    for (DWORD i = 1; i < argc; ++i)
    {
        const int n = argv[i] ? WideCharToMultiByte(CP_ACP, 0, argv[i], -1, nullptr, 0, nullptr, nullptr) : 0;
        string argument(static_cast<size_t>(n > 0 ? n : 1), '\0');
        if (n > 0)
        {
            WideCharToMultiByte(CP_ACP, 0, argv[i], -1, &argument[0], n, nullptr, nullptr);
        }
        argument.resize(argument.size() - 1);
        arguments.push_back(argument);
    }
    const weak_ptr<Session> weak = session;
    session->controls.reset(new Platform::ServiceControls(
        [weak](ShutdownOrigin origin) {
            if (const shared_ptr<Session> s = weak.lock())
            {
                {
                    lock_guard<mutex> lock(s->requestMutex);
                    s->requested.push_back(origin);
                }
                s->requester->Wake();
            }
        },
        [weak] {
            shared_ptr<Platform::ServiceStatus> status;
            if (const shared_ptr<Session> s = weak.lock())
            {
                lock_guard<mutex> lock(s->stateMutex);
                status = s->status;
            }
            if (status)
            {
                status->Repeat();
            }
        }));
    const SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerExW(name.c_str(), &Platform::ServiceControls::Handler, session->controls.get());
    const DWORD refusal = handle ? 0 : GetLastError();
    // START_PENDING reaches the SCM here, with no lock held, before the launch is let go on.
    // startWaitHintMs was set before the dispatcher began.
    const shared_ptr<Platform::ServiceStatus> status =
        handle ? make_shared<Platform::ServiceStatus>(Platform::ServiceStatus::ToScm(handle), session->startWaitHintMs)
               : nullptr;
    unique_lock<mutex> lock(session->stateMutex);
    if (status)
    {
        session->name = name;
        session->startArguments = arguments;
        session->status = status;
        session->connected = true;
    }
    else
    {
        session->dispatcherError = refusal;
        session->refused = true;
    }
    session->changed.notify_all();
    // Returns once the launch is over: the status, and so the dispatcher, is left to end with it.
    session->changed.wait(lock, [&session] { return session->launchEnded || !session->connected; });
}

void
Dispatch(shared_ptr<Session> session)
{
    wchar_t name[] = L"Tavix";
    SERVICE_TABLE_ENTRYW table[] = {{name, &ServiceMain}, {nullptr, nullptr}};
    const BOOL ok = StartServiceCtrlDispatcherW(table);
    lock_guard<mutex> lock(session->stateMutex);
    session->dispatcherError = ok ? 0 : GetLastError();
    session->dispatcherEnded = true;
    session->changed.notify_all();
}

}

shared_ptr<Platform::ServiceStatus>
Platform::CurrentServiceStatus()
{
    const shared_ptr<Session> session = inService ? CurrentSession() : nullptr;
    if (!session)
    {
        return nullptr;
    }
    lock_guard<mutex> lock(session->stateMutex);
    return session->status;
}

bool
Platform::InService()
{
    return inService;
}

void
Platform::ReportShutdownTimedOut()
{
    if (const shared_ptr<ServiceStatus> status = CurrentServiceStatus())
    {
        status->Stopped(ERROR_SERVICE_SPECIFIC_ERROR, ShutdownTimedOut);
    }
}

bool
Platform::RunsAsService(int service)
{
    return service > 0 || (service < 0 && StartedBySCM());
}

int
Platform::RunAsServiceOrDirectly(const Configuration& configuration, const function<int(const vector<string>&)>& launch,
                                 const function<void(ShutdownOrigin)>& requestShutdown)
{
    if (!configuration.service)
    {
        return launch({});
    }
    if (dispatched)
    {
        Ice::Error out(Ice::getProcessLogger());
        out << "Start was called again in a service whose run has ended: the Service Control Manager connects a "
               "process once, and counts this service as stopped; not starting";
        return EXIT_FAILURE;
    }

    const shared_ptr<Session> session = make_shared<Session>();
    session->request = requestShutdown;
    // A service's start is always bounded: the wait hint is the bound.
    session->startWaitHintMs = static_cast<DWORD>(configuration.settings.startTimeout) * 1000;
    Session* const raw = session.get(); // the worker is the session's and goes before it
    session->requester.reset(new BackgroundWorker([raw] { return raw->PassOnRequests(); }));
    {
        lock_guard<mutex> lock(currentMutex);
        current = session;
    }
    thread dispatcher(&Dispatch, session);
    {
        unique_lock<mutex> lock(session->stateMutex);
        session->changed.wait(
            lock, [&session] { return session->connected || session->dispatcherEnded || session->refused; });
    }
    if (!session->connected)
    {
        // A dispatcher whose service never registered never returns: it is left to the process.
        if (session->dispatcherEnded)
        {
            dispatcher.join();
        }
        else
        {
            dispatcher.detach();
        }
        {
            lock_guard<mutex> lock(currentMutex);
            current = nullptr;
        }
        {
            Ice::Warning out(Ice::getProcessLogger());
            out << SettingName::Service << "=1, but the Service Control Manager did not start this process (error "
                << session->dispatcherError << "): running as a console program";
        }
        return launch({});
    }

    dispatched = true;
    dispatcherThread = std::move(dispatcher);
    WorkInExecutableDirectory();
    UseEventLog(session->name);
    inService = true;
    ScopeExit ended([&session] {
        // The run may be released from now on: no control reaches it any more.
        {
            lock_guard<mutex> lock(session->requestMutex);
            session->request = nullptr;
        }
        session->requester.reset(); // after a request it is passing on
    });
    return launch(session->startArguments);
}

void
Platform::EndService()
{
    shared_ptr<Session> session;
    {
        lock_guard<mutex> lock(currentMutex);
        session.swap(current);
    }
    if (!session || !session->connected)
    {
        return;
    }
    // With the codes of the launch's end (a run failure when it was left before its end).
    session->status->Stopped();
    inService = false;
    {
        lock_guard<mutex> lock(session->stateMutex);
        session->launchEnded = true;
    }
    session->changed.notify_all();
    // The dispatcher returns once SERVICE_STOPPED is out.
    unique_lock<mutex> lock(session->stateMutex);
    if (session->changed.wait_for(lock, chrono::seconds(10), [&session] { return session->dispatcherEnded; }))
    {
        lock.unlock();
        dispatcherThread.join();
    }
    else
    {
        lock.unlock();
        dispatcherThread.detach(); // it holds the session itself
    }
}
