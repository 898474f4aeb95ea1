// Server D: the same three operations on Thrift's threaded server (a thread per connection),
// binary protocol over buffered TCP. Prints READY 127.0.0.1:<port>; SIGTERM shuts it down.

#include "Echo.h"

#include "StopSignals.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

#include <iostream>
#include <memory>
#include <thread>

namespace
{

class EchoHandler : public benchthrift::EchoIf
{
public:
    void ping() override {}
    void echo(std::string& out, const std::string& text) override { out = text; }
    int32_t consume(const std::string& data) override { return static_cast<int32_t>(data.size()); }
};

// The port is known only once serve() has bound the socket.
class ReadyPrinter : public apache::thrift::server::TServerEventHandler
{
public:
    explicit ReadyPrinter(const std::shared_ptr<apache::thrift::transport::TServerSocket>& socket) : socket_(socket) {}

    void preServe() override { std::cout << "READY 127.0.0.1:" << socket_->getPort() << std::endl; }

private:
    std::shared_ptr<apache::thrift::transport::TServerSocket> socket_;
};

}

int
main()
{
    using namespace apache::thrift;

    const StopSignals stopSignals; // before any thread starts

    try
    {
        const auto socket = std::make_shared<transport::TServerSocket>("127.0.0.1", 0);
        server::TThreadedServer server(std::make_shared<benchthrift::EchoProcessor>(std::make_shared<EchoHandler>()),
                                       socket, std::make_shared<transport::TBufferedTransportFactory>(),
                                       std::make_shared<protocol::TBinaryProtocolFactory>());
        server.setServerEventHandler(std::make_shared<ReadyPrinter>(socket));

        std::thread waiter = stopSignals.Waiter([&] {
            // Interrupts the accept and the connections' reads; serve() returns once they end.
            server.stop();
        });
        server.serve();
        waiter.join();
    }
    catch (const std::exception& ex)
    {
        std::cerr << "Thrift server failed: " << ex.what() << std::endl;
        return 1;
    }
    std::cerr << "server destroyed" << std::endl;
    return 0;
}
