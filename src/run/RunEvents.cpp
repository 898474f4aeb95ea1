//
// Delivery of the kernel's events: in order, one thread at a time, no lock held outside.
//

#include "run/RunEvents.h"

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
    // Ahead of the launch's own, so that a run's trace line comes before what the service
    // manager is told of the same event.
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
        const Event next = std::move(queue_.front());
        queue_.pop_front();
        const vector<RunObserverPtr> observers = observers_;
        lock.unlock();
        for (const RunObserverPtr& observer : observers)
        {
            try
            {
                next(*observer);
            }
            catch (...)
            {
                // A logger that fails (a full disk, say) must not stop the others or the run.
            }
        }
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
