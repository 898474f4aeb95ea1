// A client for the fault scenarios: sends slow calls and keeps them pending until it is
// killed. Usage: rel_client <proxy> <calls> <ms>. Prints "pending <calls>" once all are sent.

#include <Reliability.h>
#include <Ice/Ice.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

int
main(int argc, char* argv[])
{
    if (argc != 4)
    {
        std::cerr << "usage: " << argv[0] << " <proxy> <calls> <ms>" << std::endl;
        return 2;
    }
    Ice::CommunicatorHolder ich;
    ich = Ice::initialize();
    const Rel::CounterPrx counter = Rel::CounterPrx::uncheckedCast(ich->stringToProxy(argv[1]));
    const int calls = std::atoi(argv[2]);
    const int ms = std::atoi(argv[3]);
    std::vector<Ice::AsyncResultPtr> pending;
    for (int i = 0; i < calls; ++i)
    {
        pending.push_back(counter->begin_slow(ms, i));
    }
    for (const Ice::AsyncResultPtr& r : pending)
    {
        r->waitForSent();
    }
    std::cout << "pending " << calls << std::endl;
    // Waits to be killed; bounded all the same.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 1;
}
