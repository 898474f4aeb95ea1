//
// A counted gate over the communicator: uses are counted without a lock; only the end of
// the run waits.
//

#include "kernel/CommunicatorGate.h"

using namespace std;
using namespace Tavix;

void
CommunicatorGate::Open(Ice::Communicator* communicator)
{
    live_ = communicator;
}

void
CommunicatorGate::Close()
{
    unique_lock<mutex> lock(mutex_);
    live_ = nullptr;
    idle_.wait(lock, [this] { return users_.load() == 0; });
}

bool
CommunicatorGate::Use::Enter()
{
    // Counted before looking, so that Close, which clears live_ before it reads the count,
    // either sees this use or is seen to have closed.
    gate_.users_.fetch_add(1);
    communicator_ = gate_.live_.load();
    if (!communicator_)
    {
        gate_.Drop();
    }
    return communicator_ != nullptr;
}

void
CommunicatorGate::Use::Leave()
{
    if (communicator_)
    {
        communicator_ = nullptr;
        gate_.Drop();
    }
}

void
CommunicatorGate::Drop()
{
    // The last use out wakes Close; taking the lock first means Close is either waiting
    // already or has not yet read the count.
    if (users_.fetch_sub(1) == 1 && !live_.load())
    {
        lock_guard<mutex> lock(mutex_);
        idle_.notify_all();
    }
}
