// The load generator shared by the clients of every stack: the same loops, the
// same clock and the same output, so figures differ only by the stack underneath.

#ifndef BENCH_DRIVER_H
#define BENCH_DRIVER_H

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench
{

// One connection to the service. Each instance owns its own connection.
class Caller
{
public:
    virtual ~Caller() {}
    virtual void Ping() = 0;
    virtual std::string Echo(const std::string& text) = 0;
    // Prepares the payload that Consume sends, outside of any timed loop.
    virtual void SetPayload(std::size_t size) = 0;
    virtual int Consume() = 0;
    // The server holds its dispatch thread for micros (burning CPU or asleep). Only the Ice
    // stacks serve it: the thread-pool figures are about their server.
    virtual void Work(int micros, bool burn)
    {
        (void)micros;
        (void)burn;
        throw std::logic_error("this stack has no work operation");
    }
};

// target: what the server printed after READY; index: distinct connections for distinct indexes.
// Called from the thread that will use the caller (some stacks bind a connection to its thread).
using Connect = std::function<std::unique_ptr<Caller>(const std::string& target, int index)>;

// argv up to "--" goes to init (the stack's own options, e.g. --Ice.*); what follows "--" is
// the server command of the lifecycle mode. init returns the connect function.
int Main(int argc, char* argv[], const std::function<Connect(std::vector<char*>& args)>& init);

}

#endif
