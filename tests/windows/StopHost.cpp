// A Windows host whose servant stops the kernel: name() on "stopper" calls Stop() and
// answers whether it took effect. Configuration from app.cfg beside the executable
// (Stopper.Endpoints), as the example server.

#include <Test.h>
#include <Tavix/Tavix.h>

#include <iostream>

namespace
{

class Stopper : public Test::Named
{
public:
    virtual std::string name(const Ice::Current&) { return Tavix::Stop() ? "stopping" : "not running"; }
};

void
business()
{
    Ice::ObjectPrx proxy = Tavix::Instance()->AddServantAndGetProxy(new Stopper, "Stopper", "stopper", "");
    std::cout << "serving " << proxy << std::endl;
}

}

int
main(int argc, char* argv[])
{
    // The driver checks the form of the argv[0] that Windows handed over.
    std::cout << "argv[0] " << (argc > 0 && argv[0] ? argv[0] : "") << std::endl;
    try
    {
        Tavix::CreateApplication(argc, argv, nullptr);
        return Tavix::Start(business) ? 0 : 1;
    }
    catch (const std::exception& ex)
    {
        std::cerr << argv[0] << ": " << ex.what() << std::endl;
        return 1;
    }
}
