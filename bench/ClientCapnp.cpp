// The Cap'n Proto client, for server E. An EZ RPC client belongs to the thread that made it,
// which is why the load generator connects each caller in its own thread.

#include "Driver.h"
#include "bench.capnp.h"

#include <capnp/ez-rpc.h>

#include <cstring>

namespace
{

class CapnpCaller : public bench::Caller
{
public:
    explicit CapnpCaller(const std::string& target) : client_(target), echo_(client_.getMain<::Echo>()) {}

    // Cap'n Proto's destructors may throw, Caller's may not: a throw here ends the run.
    ~CapnpCaller() noexcept override {}

    void Ping() override { echo_.pingRequest().send().wait(client_.getWaitScope()); }

    std::string Echo(const std::string& text) override
    {
        auto request = echo_.echoRequest();
        request.setText(text);
        const auto response = request.send().wait(client_.getWaitScope());
        const capnp::Text::Reader out = response.getText();
        return std::string(out.cStr(), out.size());
    }

    void SetPayload(std::size_t size) override { payload_.assign(size, '\x5a'); }

    int Consume() override
    {
        // Building the message is part of the call, as marshalling is for the other stacks.
        auto request = echo_.consumeRequest();
        capnp::Data::Builder data = request.initData(static_cast<unsigned>(payload_.size()));
        std::memcpy(data.begin(), payload_.data(), payload_.size());
        return request.send().wait(client_.getWaitScope()).getN();
    }

private:
    capnp::EzRpcClient client_; // declared first: the capability goes before its connection
    ::Echo::Client echo_;
    std::string payload_;
};

}

int
main(int argc, char* argv[])
{
    return bench::Main(argc, argv, [](std::vector<char*>&) -> bench::Connect {
        return [](const std::string& target, int) -> std::unique_ptr<bench::Caller> {
            return std::unique_ptr<bench::Caller>(new CapnpCaller(target));
        };
    });
}
