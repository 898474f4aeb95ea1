//
// How the peers' servers end, as the Ice ones do on SIGTERM or SIGINT: the signals are
// blocked before the server starts any thread, and one waiter takes them and stops it.
//

#ifndef TAVIX_BENCH_STOP_SIGNALS_H
#define TAVIX_BENCH_STOP_SIGNALS_H

#include <csignal>
#include <functional>
#include <iostream>
#include <pthread.h>
#include <thread>

class StopSignals
{
public:
    // Construct before anything that starts threads: they inherit the blocked signals.
    StopSignals()
    {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }

    // A thread that waits for one of the signals, says so and calls stop.
    std::thread Waiter(std::function<void()> stop) const
    {
        return std::thread([this, stop] {
            int received = 0;
            sigwait(&signals_, &received);
            std::cerr << "server exiting" << std::endl;
            stop();
        });
    }

private:
    sigset_t signals_;
};

#endif
