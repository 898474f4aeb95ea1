// The servant of Watched.ice, for the in-process tests and the host alike.

#ifndef TAVIX_TEST_WATCHED_SERVICE_H
#define TAVIX_TEST_WATCHED_SERVICE_H

#include <Watched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace TavixTest
{

// Gives each operation a fixed outcome: return, raise, wait or crash. Calls to hold block their
// dispatch threads on one shared flag until Release, called from another thread, sets it; the
// sleeping calls take no lock.
class WatchedService : public Watched::Service
{
public:
    virtual void ping(const Ice::Current&) {}
    virtual void fail(const Ice::Current&) { throw Watched::Refused(); }

    virtual void sleep(Ice::Int ms, bool raise, const Ice::Current&)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (raise)
        {
            throw Watched::Refused();
        }
    }

    virtual void sleepThenCrash(Ice::Int ms, const std::string& what, const Ice::Current&)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // "ice" picks an Ice local exception; any other text gives a std::runtime_error.
        if (what == "ice")
        {
            throw Ice::InitializationException(__FILE__, __LINE__, "crash");
        }
        throw std::runtime_error("crash");
    }

    virtual void hold(const Ice::Current&)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag is tested before waiting, so a hold arriving after Release returns at once.
        // After 60 s the call returns normally too.
        released_.wait_for(lock, std::chrono::seconds(60), [this] { return release_; });
    }

    // Ends every hold, now and later.
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, or a hold between its test and its wait could miss the wakeup.
            release_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};
typedef IceUtil::Handle<WatchedService> WatchedServicePtr;

}

#endif
