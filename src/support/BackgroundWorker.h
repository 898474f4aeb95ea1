//
// A small background thread: one thread, one mutex, one condition variable, stopped and
// joined in its destructor.
//

#ifndef TAVIX_BACKGROUND_WORKER_H
#define TAVIX_BACKGROUND_WORKER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Tavix
{

class BackgroundWorker
{
public:
    typedef std::chrono::steady_clock Clock;

    // Calls work at the time it last returned (at once the first time), until the worker is
    // destroyed; Clock::time_point::max() waits for Wake. work runs with no lock held.
    explicit BackgroundWorker(std::function<Clock::time_point()> work);
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Calls work again now, whatever time it asked for.
    void Wake();

private:
    void Loop(std::function<Clock::time_point()> work);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    bool woken_ = false;
    std::thread thread_;
};

}

#endif
