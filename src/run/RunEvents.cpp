//
// Delivery of the kernel's events: in order, one thread at a time, no lock held outside.
//

#include "run/RunEvents.h"

#include "support/Failures.h"

#include <exception>

using namespace std;
using namespace Tavix;

const char*
Tavix::OriginName(ShutdownOrigin origin)
{
    switch (origin)
    {
    case ShutdownOrigin::Stop:
        return "Stop";
#ifdef _WIN32
    case ShutdownOrigin::Interrupt:
        return "Ctrl+C";
    case ShutdownOrigin::Terminate:
        return "console closed";
    case ShutdownOrigin::Hangup:
        return "logoff";
#else
    case ShutdownOrigin::Interrupt:
        return "SIGINT";
    case ShutdownOrigin::Terminate:
        return "SIGTERM";
    case ShutdownOrigin::Hangup:
        return "SIGHUP";
#endif
    case ShutdownOrigin::BusinessFailure:
        return "business failure";
    case ShutdownOrigin::Break:
        return "Ctrl+Break";
    case ShutdownOrigin::SystemShutdown:
        return "system shutdown";
    case ShutdownOrigin::ServiceStop:
        return "service stop";
    case ShutdownOrigin::ServiceShutdown:
        return "service shutdown";
    case ShutdownOrigin::ServicePreshutdown:
        return "service preshutdown";
    case ShutdownOrigin::StartTimeout:
        return "start timeout";
    case ShutdownOrigin::ParentEnded:
        return "parent ended";
    case ShutdownOrigin::None:
    case ShutdownOrigin::Other:
        break;
    }
    return "other shutdown of the communicator";
}

void
RunEvents::Observe(vector<RunObserverPtr> observers)
{
    {
        lock_guard<mutex> lock(mutex_);
        observers_.swap(observers);
    }
    // The old ones go here, outside the lock: their threads are joined as they go.
}

void
RunEvents::Join(const vector<RunObserverPtr>& observers)
{
    lock_guard<mutex> lock(mutex_);
    observers_.insert(observers_.begin(), observers.begin(), observers.end());
}

void
RunEvents::Post(Event event)
{
    lock_guard<mutex> lock(mutex_);
    queue_.push_back(std::move(event));
}

void
RunEvents::Deliver()
{
    unique_lock<mutex> lock(mutex_);
    if (delivering_)
    {
        return; // the thread that delivers now delivers these too
    }
    delivering_ = true;
    while (!queue_.empty())
    {
        Event next = std::move(queue_.front());
        queue_.pop_front();
        vector<RunObserverPtr> observers = observers_;
        lock.unlock();
        for (const RunObserverPtr& observer : observers)
        {
            // A logger that fails (a full disk, say) must not stop the others or the run.
            try
            {
                next(*observer);
            }
            catch (const std::exception& ex)
            {
                ReportFailure(string("an observer of the run raised: ") + ex.what());
            }
            catch (...)
            {
                ReportFailure("an observer of the run raised an unknown exception");
            }
        }
        // Let go of here, outside the lock: when Observe has replaced them meanwhile, these
        // are the last handles, and the observers' destructors join their threads.
        observers.clear();
        next = nullptr;
        lock.lock();
    }
    delivering_ = false;
    drained_.notify_all();
}

void
RunEvents::Drain()
{
    unique_lock<mutex> lock(mutex_);
    drained_.wait(lock, [this] { return !delivering_ && queue_.empty(); });
}
