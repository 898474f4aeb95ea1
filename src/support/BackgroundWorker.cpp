//
// The background thread of the watchdog and the shutdown deadline.
//

#include "support/BackgroundWorker.h"

using namespace std;
using namespace Tavix;

BackgroundWorker::BackgroundWorker(function<Clock::time_point()> work) :
    // Started last, once the members it uses exist.
    thread_(&BackgroundWorker::Loop, this, std::move(work))
{
}

BackgroundWorker::~BackgroundWorker()
{
    {
        // Set under the mutex, so Loop cannot test stopped_, miss the change and then sleep
        // through the notification.
        lock_guard<mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
    // Waits for a call of work in progress to return, so work must not destroy its own worker.
    thread_.join();
}

void
BackgroundWorker::Wake()
{
    {
        lock_guard<mutex> lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

void
BackgroundWorker::Loop(function<Clock::time_point()> work)
{
    unique_lock<mutex> lock(mutex_);
    while (!stopped_)
    {
        // Cleared before work runs: a Wake during the call stays set, and the wait below returns
        // at once for another round.
        woken_ = false;
        lock.unlock();
        const Clock::time_point next = work();
        lock.lock();
        const auto due = [this] { return stopped_ || woken_; };
        if (next == Clock::time_point::max())
        {
            changed_.wait(lock, due);
        }
        else
        {
            changed_.wait_until(lock, next, due);
        }
    }
}
