// The Thrift client, for server D: binary protocol over buffered TCP, one socket per caller.

#include "Driver.h"
#include "Echo.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <stdexcept>

namespace
{

using namespace apache::thrift;

// Calls the Thrift echo service over a buffered socket with the binary protocol. main's connect
// function splits the target into host and port and builds a ThriftCaller, whose constructor opens
// the transport, so a refused connection surfaces there rather than at the first call. The
// destructor closes it and swallows standard exceptions, since one leaving a destructor would end
// the program.
class ThriftCaller : public bench::Caller
{
public:
    ThriftCaller(const std::string& host, int port) :
        transport_(std::make_shared<transport::TBufferedTransport>(std::make_shared<transport::TSocket>(host, port))),
        client_(std::make_shared<protocol::TBinaryProtocol>(transport_))
    {
        transport_->open();
    }

    ~ThriftCaller() override
    {
        try
        {
            transport_->close();
        }
        catch (const std::exception&)
        {
            // The server may already be gone (lifecycle): nothing to release then.
        }
    }

    void Ping() override { client_.ping(); }

    std::string Echo(const std::string& text) override
    {
        std::string out;
        client_.echo(out, text);
        return out;
    }

    void SetPayload(std::size_t size) override { payload_.assign(size, '\x5a'); }
    int Consume() override { return client_.consume(payload_); }

private:
    // Must stay ahead of client_, whose protocol is built from it: members are initialised in
    // declaration order.
    std::shared_ptr<transport::TTransport> transport_;
    benchthrift::EchoClient client_;
    std::string payload_;
};

}

int
main(int argc, char* argv[])
{
    return bench::Main(argc, argv, [](std::vector<char*>&) -> bench::Connect {
        return [](const std::string& target, int) -> std::unique_ptr<bench::Caller> {
            // Splits at the last colon: localhost:9090 gives host localhost and port 9090.
            const std::string::size_type colon = target.rfind(':');
            if (colon == std::string::npos)
            {
                throw std::invalid_argument("target is not host:port: " + target);
            }
            return std::unique_ptr<bench::Caller>(
                new ThriftCaller(target.substr(0, colon), std::stoi(target.substr(colon + 1))));
        };
    });
}
