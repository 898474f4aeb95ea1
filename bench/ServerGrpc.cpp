// Server C: the same three operations on a synchronous gRPC server, the usual alternative.
// Prints READY 127.0.0.1:<port>; SIGTERM shuts it down.

#include "bench.grpc.pb.h"

#include "StopSignals.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

namespace
{

// Answers the three calls from their arguments alone, with no state in the service, so gRPC's
// threads can run them concurrently. main brings the server up, prints its port and stays in Wait
// until the waiter thread calls Shutdown.
class EchoService final : public benchpb::Echo::Service
{
    grpc::Status Ping(grpc::ServerContext*, const benchpb::Empty*, benchpb::Empty*) override
    {
        return grpc::Status::OK;
    }

    grpc::Status Echo(grpc::ServerContext*, const benchpb::Text* in, benchpb::Text* out) override
    {
        out->set_text(in->text());
        return grpc::Status::OK;
    }

    grpc::Status Consume(grpc::ServerContext*, const benchpb::Blob* in, benchpb::Count* out) override
    {
        out->set_n(static_cast<int>(in->data().size()));
        return grpc::Status::OK;
    }
};

}

int
main()
{
    const StopSignals stopSignals; // before any thread starts

    EchoService service;
    int port = 0;
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose; BuildAndStart stores the choice through the pointer, so port
    // means something only after that call.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    // 8 << 20 is 8388608 bytes; gRPC's default receive limit of 4 MiB would reject larger
    // payloads.
    builder.SetMaxReceiveMessageSize(8 << 20);
    builder.SetMaxSendMessageSize(8 << 20);
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || port == 0)
    {
        std::cerr << "gRPC server did not start" << std::endl;
        return 1;
    }
    std::cout << "READY 127.0.0.1:" << port << std::endl;

    // A deadline of now cancels calls still running instead of waiting for them.
    std::thread waiter = stopSignals.Waiter([&] { server->Shutdown(std::chrono::system_clock::now()); });
    server->Wait();
    waiter.join();
    std::cerr << "server destroyed" << std::endl;
    return 0;
}
