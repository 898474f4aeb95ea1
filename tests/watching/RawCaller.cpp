// Calls a proxy with operation names given as hex bytes, whatever they are: what a caller
// that does not use Slice can send. Prints one line per call: the name in hex and "ok",
// "user exception" or the Ice id of what it raised. Exits 0 once every call has ended.
//
// Usage: raw_caller <proxy> <hex operation>...

#include <Ice/Ice.h>

#include <iostream>
#include <string>

namespace
{

std::string
FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}

int
main(int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: raw_caller <proxy> <hex operation>..." << std::endl;
        return 2;
    }
    try
    {
        Ice::CommunicatorHolder ich(Ice::initialize());
        const Ice::ObjectPrx proxy = ich->stringToProxy(argv[1]);
        for (int i = 2; i < argc; ++i)
        {
            std::cout << argv[i] << " ";
            try
            {
                std::vector<Ice::Byte> out;
                const std::vector<Ice::Byte> none;
                const bool ok = proxy->ice_invoke(FromHex(argv[i]), Ice::Normal, none, out);
                std::cout << (ok ? "ok" : "user exception") << std::endl;
            }
            catch (const Ice::Exception& ex)
            {
                std::cout << ex.ice_id() << std::endl;
            }
        }
    }
    catch (const std::exception& ex)
    {
        std::cerr << "raw_caller: " << ex.what() << std::endl;
        return 1;
    }
    return 0;
}
