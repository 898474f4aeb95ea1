// Calls the example server. The proxy comes from client.cfg (Hello.Proxy), or from
// --Hello.Proxy=... on the command line.

#include <Hello.h>
#include <Ice/Ice.h>

#include <iostream>

namespace
{

// Builds a proxy from the properties, confirms its type with the server and makes two calls. A
// failure becomes a message on stderr and exit status 1; the three exceptions that a malformed
// proxy can raise share this function.
int
BadProxy(const char* program, const Ice::Exception& ex)
{
    std::cerr << program << ": Hello.Proxy is not a proxy (" << ex
              << "): write it in client.cfg as hello:tcp -h host -p port" << std::endl;
    return 1;
}

}

int
main(int argc, char* argv[])
{
    int status = 0;
    try
    {
        Ice::InitializationData initData;
        initData.properties = Ice::createProperties();
        // Loaded before the options are parsed, so --Hello.Proxy replaces the file's value. A file
        // that cannot be opened throws, even when the option is given.
        initData.properties->load("client.cfg");
        // Ice reads only --Ice.* options from the command line; take --Hello.* as well.
        initData.properties->parseCommandLineOptions("Hello", Ice::argsToStringSeq(argc, argv));
        Ice::CommunicatorHolder ich(argc, argv, initData);
        Ice::ObjectPrx base = ich->propertyToProxy("Hello.Proxy");
        if (!base)
        {
            std::cerr << argv[0] << ": Hello.Proxy is not set: put it in client.cfg or pass --Hello.Proxy=..."
                      << std::endl;
            return 1;
        }
        // The cast asks the server for its type, so an unreachable server already throws here;
        // null means it answered but does not implement the interface.
        Demo::HelloPrx hello = Demo::HelloPrx::checkedCast(base);
        if (!hello)
        {
            std::cerr << argv[0] << ": " << base << " is not a Demo::Hello" << std::endl;
            return 1;
        }
        std::cout << hello->sayHello("C++ client") << std::endl;
        std::cout << "2 + 40 = " << hello->add(2, 40) << std::endl;
    }
    catch (const Ice::ConnectFailedException& ex)
    {
        std::cerr << argv[0] << ": cannot reach the server (" << ex << "); is it running?" << std::endl;
        status = 1;
    }
    catch (const Ice::ProxyParseException& ex)
    {
        status = BadProxy(argv[0], ex);
    }
    catch (const Ice::EndpointParseException& ex)
    {
        status = BadProxy(argv[0], ex);
    }
    catch (const Ice::IdentityParseException& ex)
    {
        status = BadProxy(argv[0], ex);
    }
    catch (const std::exception& ex)
    {
        // This handler must stay last: Ice's exceptions derive from std::exception and would
        // otherwise never reach the specific messages above.
        std::cerr << argv[0] << ": " << ex.what() << std::endl;
        status = 1;
    }
    return status;
}
