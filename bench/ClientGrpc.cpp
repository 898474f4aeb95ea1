// The gRPC client, for server C.

#include "Driver.h"
#include "bench.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <stdexcept>

namespace
{

// Drives the benchmark's Echo service over gRPC, with blocking calls on a generated stub. main
// gives bench::Main a connect function that builds a channel and wraps it in a GrpcCaller. Each
// remote call makes a fresh context, runs to completion and passes its status to Check, which
// turns a failure into the exception that bench::Main reports. SetPayload has to run before
// Consume, which sends the stored message.
void
Check(const grpc::Status& status)
{
    if (!status.ok())
    {
        throw std::runtime_error("gRPC call failed: " + status.error_message());
    }
}

class GrpcCaller : public bench::Caller
{
public:
    explicit GrpcCaller(const std::shared_ptr<grpc::Channel>& channel) : stub_(benchpb::Echo::NewStub(channel)) {}

    void Ping() override
    {
        // A ClientContext serves one call only, so it cannot become a member reused between calls.
        grpc::ClientContext context;
        benchpb::Empty in;
        benchpb::Empty out;
        Check(stub_->Ping(&context, in, &out));
    }

    std::string Echo(const std::string& text) override
    {
        grpc::ClientContext context;
        benchpb::Text in;
        in.set_text(text);
        benchpb::Text out;
        Check(stub_->Echo(&context, in, &out));
        return out.text();
    }

    void SetPayload(std::size_t size) override { payload_.set_data(std::string(size, '\x5a')); }

    int Consume() override
    {
        grpc::ClientContext context;
        benchpb::Count out;
        Check(stub_->Consume(&context, payload_, &out));
        return out.n();
    }

private:
    std::unique_ptr<benchpb::Echo::Stub> stub_;
    benchpb::Blob payload_;
};

}

int
main(int argc, char* argv[])
{
    return bench::Main(argc, argv, [](std::vector<char*>&) -> bench::Connect {
        return [](const std::string& target, int index) -> std::unique_ptr<bench::Caller> {
            grpc::ChannelArguments args;
            // 8 << 20 is 8388608 bytes, or 8 MiB; gRPC's default receive limit is 4 MiB.
            args.SetMaxReceiveMessageSize(8 << 20);
            args.SetMaxSendMessageSize(8 << 20);
            // Channels share connections unless told otherwise; each caller gets its own.
            args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
            args.SetInt("bench.caller", index);
            return std::unique_ptr<bench::Caller>(
                new GrpcCaller(grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args)));
        };
    });
}
