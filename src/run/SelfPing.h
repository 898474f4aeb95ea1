//
// The server's own answer: a ping to one of the run's own TCP endpoints, which the server
// thread pool dispatches like any client's call. The watchdog earns each WATCHDOG=1 with one,
// and the metrics endpoint's /livez answers with them.
//

#ifndef TAVIX_SELF_PING_H
#define TAVIX_SELF_PING_H

#include <Ice/Ice.h>

#include <chrono>
#include <functional>
#include <mutex>

namespace Tavix
{

class SelfPing
{
public:
    // Pings the target within the bound, raising as Ice's ice_ping does; without one, Ice's own.
    // The answer's time is measured here: a ping may come back later than its bound.
    typedef std::function<void(const Ice::ObjectPrx& target, std::chrono::milliseconds bound)> Pinger;

    explicit SelfPing(Pinger pinger = Pinger());

    // The identity pinged, which no servant of the kernel's has: its dispatches end in
    // ObjectNotExistException, which is an answer too. The metrics leave them uncounted.
    static constexpr const char* category = "Tavix";
    static constexpr const char* name = "watchdog";
    static bool IsSelfPing(const Ice::Identity& id) { return id.name == name && id.category == category; }

    enum class Result
    {
        NoTarget,   // no adapter with a TCP endpoint yet
        Answered,   // within the bound
        NotAnswered // not at all, or later than the bound
    };

    // The first active adapter with a TCP endpoint becomes the target; later ones change nothing.
    void AdapterActive(const Ice::ObjectAdapterPtr& adapter);

    // One ping, waiting at most bound (whole milliseconds, at least 1) for its answer.
    Result Ping(std::chrono::milliseconds bound) const;

private:
    const Pinger pinger_;
    mutable std::mutex mutex_;
    Ice::ObjectPrx target_;
};

}

#endif
