// Server E: the same three operations on Cap'n Proto's EZ RPC server (one event loop on one
// thread). Prints READY 127.0.0.1:<port>; SIGTERM shuts it down.

#include "bench.capnp.h"

#include <capnp/ez-rpc.h>
#include <kj/async-io.h>

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{

class EchoImpl final : public Echo::Server
{
protected:
    kj::Promise<void> ping(PingContext) override { return kj::READY_NOW; }

    kj::Promise<void> echo(EchoContext context) override
    {
        context.getResults().setText(context.getParams().getText());
        return kj::READY_NOW;
    }

    kj::Promise<void> consume(ConsumeContext context) override
    {
        context.getResults().setN(static_cast<int32_t>(context.getParams().getData().size()));
        return kj::READY_NOW;
    }
};

}

int
main()
{
    // Blocked before any thread starts, so only the waiter below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    int wake[2];
    if (pipe(wake) != 0)
    {
        std::cerr << "pipe failed" << std::endl;
        return 1;
    }
    try
    {
        capnp::EzRpcServer server(kj::heap<EchoImpl>(), "127.0.0.1", 0);
        kj::WaitScope& waitScope = server.getWaitScope();
        std::cout << "READY 127.0.0.1:" << server.getPort().wait(waitScope) << std::endl;

        // The event loop is not thread-safe: the signal reaches it as a byte on a pipe it reads.
        std::thread waiter([&] {
            int received = 0;
            sigwait(&signals, &received);
            std::cerr << "server exiting" << std::endl;
            const char byte = 0;
            if (write(wake[1], &byte, 1) != 1)
            {
                _exit(1);
            }
        });
        kj::Own<kj::AsyncInputStream> input = server.getLowLevelIoProvider().wrapInputFd(wake[0]);
        char byte = 0;
        input->read(&byte, 1).wait(waitScope);
        waiter.join();
    }
    catch (const std::exception& ex)
    {
        std::cerr << "Cap'n Proto server failed: " << ex.what() << std::endl;
        return 1;
    }
    std::cerr << "server destroyed" << std::endl;
    return 0;
}
