#include "Kernel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#ifdef _WIN32
#    include <windows.h>
#else
#    include <sys/syscall.h>
#    include <unistd.h>
#    include <pthread.h>
#endif

using namespace std;

namespace TavixTest
{

function<void()>&
Business()
{
    static function<void()> business;
    return business;
}

void
RunBusiness()
{
    Business()();
}

thread
SignalSafeThread(function<void()> body)
{
#ifdef _WIN32
    // Windows has no signal masks: Ice's console control handler runs on a thread of its own.
    return thread(std::move(body));
#else
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    // The new thread inherits the mask in force while it is created.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    thread t(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return t;
#endif
}

int
CurrentThreadId()
{
#ifdef _WIN32
    return static_cast<int>(GetCurrentThreadId());
#else
    return static_cast<int>(syscall(SYS_gettid));
#endif
}

bool
WaitForThreadEnd(int tid, chrono::milliseconds timeout)
{
#ifdef _WIN32
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(tid));
    if (!thread)
    {
        return true; // gone already
    }
    const DWORD waited = WaitForSingleObject(thread, static_cast<DWORD>(timeout.count()));
    CloseHandle(thread);
    return waited == WAIT_OBJECT_0;
#else
    const string task = "/proc/self/task/" + to_string(tid);
    const auto deadline = chrono::steady_clock::now() + timeout;
    while (filesystem::exists(task))
    {
        if (chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        this_thread::sleep_for(chrono::milliseconds(1));
    }
    return true;
#endif
}

#ifndef _WIN32
namespace
{

// True while a process-directed signal is pending, not yet taken by Ice's signal thread.
bool
SignalPending(int pid, int signal)
{
    ifstream in("/proc/" + to_string(pid) + "/status");
    for (string line; getline(in, line);)
    {
        if (line.rfind("ShdPnd:", 0) == 0)
        {
            return (stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
        }
    }
    return false;
}

// The state letter of a thread of this process (R, S, D, ...); 0 when it is gone.
char
ThreadState(int tid)
{
    ifstream in("/proc/self/task/" + to_string(tid) + "/stat");
    string stat;
    getline(in, stat);
    // The command name, in parentheses, may hold spaces: the state follows the last ')'.
    const string::size_type close = stat.rfind(')');
    return close == string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

}

bool
WaitUntilAsleep(const vector<int>& tids, chrono::milliseconds timeout)
{
    const auto deadline = chrono::steady_clock::now() + timeout;
    for (int inARow = 0;;)
    {
        bool asleep = true;
        for (int tid : tids)
        {
            asleep = asleep && ThreadState(tid) == 'S';
        }
        inARow = asleep ? inARow + 1 : 0;
        if (inARow == 3)
        {
            return true;
        }
        if (chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        this_thread::sleep_for(chrono::milliseconds(2));
    }
}

bool
SignalTaken(int pid, int signal)
{
    kill(pid, signal);
    for (int i = 0; i < 2000; ++i)
    {
        if (!SignalPending(pid, signal))
        {
            return true;
        }
        this_thread::sleep_for(chrono::milliseconds(5));
    }
    return false;
}
#endif

bool
StartWithin(void (*code)(), chrono::seconds limit)
{
    mutex m;
    condition_variable changed;
    bool returned = false;
    // Made with the signals blocked: a signal the test sends still reaches Ice's handler.
    thread watchdog = SignalSafeThread([&] {
        unique_lock<mutex> lock(m);
        if (!changed.wait_for(lock, limit, [&] { return returned; }))
        {
            // The run's threads are stuck: only ending the process ends the test.
            ADD_FAILURE() << "Tavix::Start has not returned " << limit.count() << " s after the call";
            fflush(stdout);
            _Exit(EXIT_FAILURE);
        }
    });
    const auto end = [&] {
        {
            lock_guard<mutex> lock(m);
            returned = true;
        }
        changed.notify_all();
        watchdog.join();
    };
    bool started;
    try
    {
        started = Tavix::Start(code);
    }
    catch (...)
    {
        end();
        throw;
    }
    end();
    return started;
}

void
RunThenStop(function<void(Tavix::TavixApplication*)> body)
{
    Business() = [body] {
        try
        {
            body(Tavix::Instance());
        }
        catch (const exception& ex)
        {
            ADD_FAILURE() << "business code raised " << ex.what();
        }
        Tavix::Stop();
    };
}

}
