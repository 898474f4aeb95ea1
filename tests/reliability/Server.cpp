// A scenario server: one counting servant served through the library. Besides Ice's
// options it takes one of its own, --host-thread=MODE, for the host thread scenarios:
//   unprotected  a thread made before Start, signals left as they are
//   blocked      a thread made before Start with SIGINT, SIGTERM and SIGHUP blocked
//   business     a thread made by the business function
// Three more shape its business function for the lifecycle scenarios:
//   --sleep-first=MS  prints "sleeping" and sleeps MS milliseconds before adding the servant
//   --hold=MS         after serving, stays in the business function while the kernel runs,
//                     for up to MS milliseconds
//   --linger=MS       after serving, stays in the business function for MS milliseconds
//   --throw[=TEXT]    raises a std::runtime_error with TEXT ("business failed") instead of serving
// and one shapes the host before Start:
//   --wait-before-start  prints "waiting" and waits (a minute at most) for SIGUSR2 between
//                        CreateApplication and Start
//   --create-again       calls CreateApplication once more just before Start, as a host that
//                        asks for its object again
// Prints "serving <proxy>" once the servant is in, "host thread <tid>" for a host thread,
// and "dispatched <n>" once Start has returned.

#include <Reliability.h>
#include <Tavix/Tavix.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

std::atomic<long long> dispatchCount{0};

// One line in one write: several threads print, and the tests read whole lines.
void
Say(const std::string& line)
{
    std::cout << line + "\n" << std::flush;
}

class CounterI : public Rel::Counter
{
public:
    virtual Ice::Int echo(Ice::Int n, const Ice::Current&)
    {
        ++dispatchCount;
        return n + 1;
    }

    virtual Ice::Int slow(Ice::Int ms, Ice::Int n, const Ice::Current&)
    {
        Say("slow " + std::to_string(n) + " started");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ++dispatchCount;
        return n + 1;
    }

    virtual Ice::Long dispatched(const Ice::Current&) { return dispatchCount; }

    virtual void stop(const Ice::Current&) { Tavix::Stop(); }

    virtual void throwStd(const Ice::Current&) { throw std::runtime_error("servant failed"); }

    virtual void throwInt(const Ice::Current&) { throw 7; }

    virtual void throwLocal(const Ice::Current&) { throw Ice::TimeoutException(__FILE__, __LINE__); }
};

std::string hostThreadMode = "none";
bool waitBeforeStart = false;
bool createAgain = false;
int sleepFirstMs = 0;
int holdMs = 0;
int lingerMs = 0;
bool throwInstead = false;
std::string throwText = "business failed";

// A host thread that idles until the process ends.
std::mutex hostMutex;
std::condition_variable hostDone;
bool ending = false;
std::thread hostThread;

void
HostThreadBody()
{
    Say("host thread " + std::to_string(syscall(SYS_gettid)));
    std::unique_lock<std::mutex> lock(hostMutex);
    hostDone.wait_for(lock, std::chrono::minutes(5), [] { return ending; });
}

void
StartHostThread(bool blockSignals)
{
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    if (blockSignals)
    {
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGHUP);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    hostThread = std::thread(HostThreadBody);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void
Business()
{
    Tavix::TavixApplication* app = Tavix::Instance();
    if (throwInstead)
    {
        throw std::runtime_error(throwText);
    }
    if (sleepFirstMs > 0)
    {
        Say("sleeping");
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepFirstMs));
    }
    const Ice::ObjectPrx proxy = app->AddServantAndGetProxy(new CounterI, "Rel", "counter", "");
    if (hostThreadMode == "business")
    {
        StartHostThread(false);
    }
    // A null proxy: the run ended before the servant was in.
    Say(proxy ? "serving " + proxy->ice_toString() : std::string("not serving: the run has ended"));
    for (int waited = 0; waited < holdMs && app->IsRunning(); waited += 10)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
}

}

namespace
{

// A host that prepares for a while between making its application and starting the kernel:
// "waiting", then a minute at most for SIGUSR2.
void
WaitBeforeStart()
{
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR2);
    sigprocmask(SIG_BLOCK, &go, nullptr);
    Say("waiting");
    const timespec most = {60, 0};
    sigtimedwait(&go, nullptr, &most);
    sigprocmask(SIG_UNBLOCK, &go, nullptr);
}

}

int
main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind("--host-thread=", 0) == 0)
        {
            hostThreadMode = arg.substr(std::strlen("--host-thread="));
        }
        else if (arg.rfind("--sleep-first=", 0) == 0)
        {
            sleepFirstMs = std::atoi(arg.c_str() + std::strlen("--sleep-first="));
        }
        else if (arg.rfind("--hold=", 0) == 0)
        {
            holdMs = std::atoi(arg.c_str() + std::strlen("--hold="));
        }
        else if (arg.rfind("--linger=", 0) == 0)
        {
            lingerMs = std::atoi(arg.c_str() + std::strlen("--linger="));
        }
        else if (arg == "--wait-before-start")
        {
            waitBeforeStart = true;
        }
        else if (arg == "--create-again")
        {
            createAgain = true;
        }
        else if (arg == "--throw" || arg.rfind("--throw=", 0) == 0)
        {
            throwInstead = true;
            if (arg != "--throw")
            {
                throwText = arg.substr(std::strlen("--throw="));
            }
        }
    }
    if (hostThreadMode == "unprotected" || hostThreadMode == "blocked")
    {
        StartHostThread(hostThreadMode == "blocked");
    }

    bool ok = false;
    try
    {
        Tavix::CreateApplication(argc, argv, nullptr);
        if (waitBeforeStart)
        {
            WaitBeforeStart();
        }
        if (createAgain)
        {
            Tavix::CreateApplication(argc, argv, nullptr);
        }
        ok = Tavix::Start(Business);
    }
    catch (const std::exception& ex)
    {
        std::cerr << "server: " << ex.what() << std::endl;
    }
    std::cout << "dispatched " << dispatchCount << std::endl;

    {
        std::lock_guard<std::mutex> lock(hostMutex);
        ending = true;
    }
    hostDone.notify_all();
    if (hostThread.joinable())
    {
        hostThread.join();
    }
    return ok ? 0 : 1;
}
