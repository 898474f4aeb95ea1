//
// What a run tells those who operate the server: trace lines on the run's logger
// (Tavix.Trace.Lifecycle), the service manager's notifications (NOTIFY_SOCKET, with its
// watchdog) and the bound on a shutdown (Tavix.ShutdownTimeout). With none of them asked
// for, it says nothing and starts no thread.
//

#ifndef TAVIX_LIFECYCLE_H
#define TAVIX_LIFECYCLE_H

#include <Ice/Ice.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace Tavix
{

class Lifecycle
{
public:
    typedef std::chrono::steady_clock Clock;

    ~Lifecycle();

    // A run begins: reads its settings from the communicator's properties, which hold the
    // command line's --Tavix.* options by now, and keeps the communicator's logger until
    // LaunchEnded.
    void Begin(const Ice::CommunicatorPtr& communicator, const std::string& configFile, Clock::time_point started);

    // The kernel created and activated an adapter.
    void AdapterActive(const std::string& name, const Ice::ObjectAdapterPtr& adapter);

    // How the business function ended. Ready follows a normal return (or the absence of a
    // business function) unless Tavix.ReadyAdapters names what readiness waits for.
    void NoBusinessCode();
    void BusinessReturned();
    void BusinessFailed(const std::string& why);
    void BusinessEndedByShutdown();

    // The run's shutdown begins; origin names where the request came from.
    void ShutdownRequested(const char* origin);
    // The run is about to return its status to Ice's runner.
    void RunEnded(int status);
    // Ice's runner has returned: the communicator is gone. Stops the threads and lets go
    // of the logger; says why when the launch ended without ever being ready.
    void LaunchEnded(int status);

private:
    void Trace(const std::string& line) const;
    void BecomeReady(std::unique_lock<std::mutex>& lock);
    void StopThreads();
    void WatchShutdown();
    void WatchDispatch();

    mutable std::mutex mutex_;
    std::condition_variable changed_;

    // Per run, set by Begin.
    bool begun_ = false;
    Ice::LoggerPtr logger_;
    bool trace_ = false;
    bool notify_ = false;
    Clock::time_point started_;
    bool waitForAdapters_ = false;
    std::set<std::string> adaptersToWaitFor_;
    int shutdownTimeout_ = 0; // seconds; 0: no bound
    std::chrono::microseconds watchdogInterval_{0};
    Ice::ObjectPrx pingTarget_;

    bool ready_ = false;
    bool stopping_ = false;
    bool ended_ = false; // the runner has returned
    Clock::time_point requestedAt_;
    std::string origin_;
    std::string businessFailure_;

    std::thread shutdownWatch_;
    std::thread dispatchWatch_;
};

}

#endif
