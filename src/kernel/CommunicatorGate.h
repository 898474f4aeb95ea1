//
// The communicator of the current run for the length of one call into Ice. Ice's runner
// destroys the communicator as soon as run returns; the end of the run closes the gate and
// waits for every use under way to end first. (Ice's own static is written by its runner
// without a lock, so other threads never read it.)
//

#ifndef TAVIX_COMMUNICATOR_GATE_H
#define TAVIX_COMMUNICATOR_GATE_H

#include <Ice/Communicator.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Tavix
{

class CommunicatorGate
{
public:
    // Lets uses reach the communicator (the run has begun).
    void Open(Ice::Communicator* communicator);
    // Lets no new use in and waits until the last one under way has ended.
    void Close();
    // True while the gate is open; a shut-down communicator still counts.
    bool IsOpen() const { return live_.load() != nullptr; }

    // One use: the communicator, or null when the gate is closed.
    class Use
    {
    public:
        explicit Use(CommunicatorGate& gate) : gate_(gate) { Enter(); }
        ~Use() { Leave(); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        explicit operator bool() const { return communicator_ != nullptr; }
        Ice::Communicator* operator->() const { return communicator_; }
        Ice::Communicator* get() const { return communicator_; }

        // Ends the use early, around a call that must not hold up the end of the run, and
        // takes it up again; Enter returns false when the gate has closed meanwhile.
        void Leave();
        bool Enter();

    private:
        CommunicatorGate& gate_;
        Ice::Communicator* communicator_ = nullptr;
    };

private:
    void Drop();

    // A use counts itself in, then reads live_; Close clears live_, then reads the count.
    // Both atomics are sequentially consistent, so at least one side sees the other: either
    // the use finds the gate closed and counts itself out, or Close counts it and waits. With
    // acquire/release alone both could miss each other, and a use would reach a communicator
    // that the runner then destroys.
    std::mutex mutex_;
    std::condition_variable idle_;
    std::atomic<Ice::Communicator*> live_{nullptr};
    std::atomic<int> users_{0};
};

}

#endif
