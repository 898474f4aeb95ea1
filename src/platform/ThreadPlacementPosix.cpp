//
// The business thread started on its creator's CPU, through the thread's CPU affinity.
//

#include "platform/ThreadPlacement.h"

#include <pthread.h>
#include <sched.h>

using namespace std;
using namespace Tavix::Platform;

struct ThreadPlacement::Cpus
{
    cpu_set_t set;
};

ThreadPlacement::ThreadPlacement()
{
    auto cpus = make_shared<Cpus>();
    const int here = sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE || pthread_getaffinity_np(pthread_self(), sizeof cpus->set, &cpus->set) != 0)
    {
        return;
    }
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    CPU_SET(here, &narrowed);
    if (pthread_setaffinity_np(pthread_self(), sizeof narrowed, &narrowed) == 0)
    {
        cpus_ = std::move(cpus);
    }
}

void
ThreadPlacement::Restore() const
{
    if (cpus_)
    {
        // Cannot fail for a set the thread had: the kernel takes the CPUs of it still allowed.
        pthread_setaffinity_np(pthread_self(), sizeof cpus_->set, &cpus_->set);
    }
}
