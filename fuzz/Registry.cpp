// Fuzzes the registry and proxy operations of a running kernel with random adapter names,
// identities, endpoints and proxy texts. Ice may refuse any of them with a local exception;
// nothing else may escape, and what the registry says must hold: a servant it took is found.
// Endpoints are built from an alphabet without host names or port digits other than 0, so
// the fuzzer binds only OS-chosen ports on 127.0.0.1 and never waits on a name lookup.

#include <Tavix/Tavix.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

class Servant : public Ice::Object
{
};

std::thread kernel;
std::string configPath;
char* args[] = {const_cast<char*>("fuzz_registry"), nullptr};

void
StopKernel()
{
    if (kernel.joinable())
    {
        Tavix::Stop();
        kernel.join();
    }
    std::remove(configPath.c_str());
}

// Reads the input as a sequence of small fields.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return pos_ < size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string Text()
    {
        const size_t n = Byte() % 48;
        std::string s;
        for (size_t i = 0; i < n && pos_ < size_; ++i)
        {
            s.push_back(static_cast<char>(data_[pos_++]));
        }
        return s;
    }
    std::string Endpoints()
    {
        static const char* const protocols[] = {"tcp ", "udp ", "ws ", "ssl ", "default ", "", "tcp -p 0:"};
        static const char alphabet[] = " -ptz0:.ucs\"";
        std::string s = protocols[Byte() % (sizeof(protocols) / sizeof(protocols[0]))];
        const size_t n = Byte() % 24;
        for (size_t i = 0; i < n; ++i)
        {
            s.push_back(alphabet[Byte() % (sizeof(alphabet) - 1)]);
        }
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A few names, odd ones included: the adapters they make live as long as the kernel.
const char* const names[] = {"A", "B", "", " ", "a.b", "Ice", "\xff\xfe", "Fuzz.Adapter"};

void
Check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

}

extern "C" int
LLVMFuzzerInitialize(int*, char***)
{
    char path[] = "/tmp/tavix-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    Check(fd >= 0, "mkstemp");
    close(fd);
    configPath = path;
    // Quiet: random property names would fill the log with warnings.
    std::ofstream(configPath) << "Ice.Default.Host=127.0.0.1\nIce.Warn.Connections=0\nIce.Warn.Dispatch=0\n"
                                 "Ice.Warn.UnknownProperties=0\n";
    Tavix::CreateApplication(1, args, &configPath[0]);
    kernel = std::thread([] { Tavix::Start(nullptr); });
    for (int i = 0; i < 2000 && !(Tavix::Instance() && Tavix::Instance()->IsRunning()); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Check(Tavix::Instance() && Tavix::Instance()->IsRunning(), "the kernel did not start");
    std::atexit(StopKernel);
    return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tavix::TavixApplication* app = Tavix::Instance();
    Reader in(data, size);
    for (int op = 0; op < 16 && in.More(); ++op)
    {
        const uint8_t kind = in.Byte() % 6;
        const std::string name = names[in.Byte() % (sizeof(names) / sizeof(names[0]))];
        try
        {
            switch (kind)
            {
            case 0:
            case 1:
            {
                const std::string identity = in.Text();
                const std::string endpoints = in.Byte() % 2 ? in.Endpoints() : std::string();
                if (kind == 0)
                {
                    Check(app->AddServant(new Servant, name, identity, endpoints), "AddServant returned false");
                }
                else
                {
                    const Ice::ObjectPrx proxy = app->AddServantAndGetProxy(new Servant, name, identity, endpoints);
                    Check(proxy != 0, "AddServantAndGetProxy returned a null proxy");
                    Check(proxy->ice_getIdentity() == Ice::stringToIdentity(identity),
                          "the proxy has another identity");
                }
                Check(app->HasServant(name, identity), "a servant the registry took is not found");
                break;
            }
            case 2:
                app->HasServant(name, in.Text());
                break;
            case 3:
                app->GetProxy(in.Text(), 1);
                break;
            case 4:
            {
                // Only keys of our own: Ice's settings would let the fuzzer reach the network.
                const std::string key = "Fuzz." + in.Text();
                app->SetProperty(key, in.Text());
                app->GetProxy(key, 0);
                break;
            }
            default:
                app->GetProperty(in.Text());
                break;
            }
        }
        catch (const Ice::LocalException&)
        {
            // Ice refused the input.
        }
    }
    return 0;
}
