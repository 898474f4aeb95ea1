//
// Where the business thread starts. Linux puts a new thread on an idle CPU, away from the one
// whose caches hold the communicator that its creator has just built; the business function's
// first work (its adapters, endpoints and servants) then takes about twice as long. Started
// on its creator's CPU, the thread finds that CPU free as soon as the creator waits for the
// shutdown, and it may run anywhere from its first instruction on.
//

#ifndef TAVIX_PLATFORM_THREAD_PLACEMENT_H
#define TAVIX_PLATFORM_THREAD_PLACEMENT_H

#include <memory>

namespace Tavix
{
namespace Platform
{

class ThreadPlacement
{
public:
    // Narrows the calling thread to the CPU it runs on, so that a thread it starts now starts
    // there. Does nothing where the CPUs of a thread cannot be read or set.
    ThreadPlacement();

    // Gives the calling thread the CPUs that the creator had: called by the creator once the
    // thread has started, and by the new thread before anything else.
    void Restore() const;

private:
    struct Cpus;
    std::shared_ptr<const Cpus> cpus_;
};

}
}

#endif
