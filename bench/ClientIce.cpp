// The Ice client, for servers A and B. Ice options (--Ice.*) before "--" configure it.

#include "Bench.h"
#include "Driver.h"

#include <Ice/Ice.h>

namespace
{

// Forwards the driver's calls to an Ice service through a proxy, one caller per connection. main's
// init function creates the communicator and returns a connect function that turns the target
// string into a proxy. Unlike the base class, the caller also implements Work.
class IceCaller : public bench::Caller
{
public:
    explicit IceCaller(const Bench::ServicePrx& proxy) : proxy_(proxy) {}

    void Ping() override { proxy_->ping(); }
    std::string Echo(const std::string& text) override { return proxy_->echo(text); }
    void SetPayload(std::size_t size) override { payload_.assign(size, 0x5a); }
    int Consume() override { return proxy_->consume(payload_); }
    void Work(int micros, bool burn) override { proxy_->work(micros, burn); }

private:
    Bench::ServicePrx proxy_;
    Bench::Bytes payload_;
};

}

int
main(int argc, char* argv[])
{
    Ice::CommunicatorHolder holder;
    return bench::Main(argc, argv, [&](std::vector<char*>& args) -> bench::Connect {
        // Ice::initialize takes out the options it recognises and lowers n to match: from client,
        // --Ice.Trace.Network=1, latency, T it leaves n at 3, and the resize then drops the
        // leftovers and the null.
        int n = static_cast<int>(args.size());
        args.push_back(nullptr);
        holder = Ice::initialize(n, args.data());
        args.resize(static_cast<std::size_t>(n));
        const Ice::CommunicatorPtr communicator = holder.communicator();
        return [communicator](const std::string& target, int index) -> std::unique_ptr<bench::Caller> {
            // A connection id of its own gives each caller its own connection.
            const Bench::ServicePrx proxy = Bench::ServicePrx::uncheckedCast(
                communicator->stringToProxy(target)->ice_connectionId("c" + std::to_string(index)));
            return std::unique_ptr<bench::Caller>(new IceCaller(proxy));
        };
    });
}
