// The one servant, shared by the library-hosted server and the bare Ice server.

#ifndef BENCH_ECHO_I_H
#define BENCH_ECHO_I_H

#include "Bench.h"

#include <Ice/Ice.h>

#include <chrono>
#include <thread>

// Answers the benchmark's calls with almost no work of its own: echo returns its text, consume
// reports the byte count, and work occupies the calling thread by sleeping or spinning.
class EchoI : public Bench::Service
{
public:
    virtual void ping(const Ice::Current&) {}
    virtual std::string echo(const std::string& text, const Ice::Current&) { return text; }
    virtual Ice::Int consume(const Bench::Bytes& data, const Ice::Current&)
    {
        return static_cast<Ice::Int>(data.size());
    }

    virtual void work(Ice::Int micros, bool burn, const Ice::Current&)
    {
        const std::chrono::microseconds length(micros);
        if (!burn)
        {
            std::this_thread::sleep_for(length);
            return;
        }
        // The end is fixed once, so the cost of reading the clock does not add up over the spin.
        const std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end)
        {
        }
    }
};

#endif
