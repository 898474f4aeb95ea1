// Server E: the same three operations on Cap'n Proto's EZ RPC server (one event loop on one
// thread). Prints READY 127.0.0.1:<port>; SIGTERM shuts it down.

#include "bench.capnp.h"

#include "StopSignals.h"

#include <capnp/ez-rpc.h>
#include <kj/async-io.h>

#include <iostream>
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
    const StopSignals stopSignals; // before any thread starts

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
        std::thread waiter = stopSignals.Waiter([&] {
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
