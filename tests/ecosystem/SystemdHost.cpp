// The host that systemd runs in tests/ecosystem/systemd_test.py. It first prints its argument
// vector and its working directory in hex ("argv x<hex> x<hex> ...", "cwd x<hex>"), so that the
// test reads back what systemd started, byte for byte; then it serves one adapter on a TCP
// endpoint of loopback, which the watchdog pings. With the argument --raise its business
// function raises instead, and the run never becomes ready.

#include <Tavix/Tavix.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <limits.h>
#include <unistd.h>

namespace
{

class Echo : public Ice::Blobject
{
public:
    virtual bool ice_invoke(const std::vector<Ice::Byte>& in, std::vector<Ice::Byte>& out, const Ice::Current&)
    {
        out = in;
        return true;
    }
};

std::string
Hex(const char* text)
{
    std::string out = "x";
    for (const char* p = text; *p; ++p)
    {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(*p));
        out += two;
    }
    return out;
}

void
Serve()
{
    Tavix::Instance()->AddServant(new Echo, "Probe", "probe", "tcp -h 127.0.0.1 -p 0");
}

void
Raise()
{
    throw std::runtime_error("the probe raised on purpose");
}

}

int
main(int argc, char* argv[])
{
    std::string line = "argv";
    bool raise = false;
    for (int i = 0; i < argc; ++i)
    {
        line += " " + Hex(argv[i]);
        raise = raise || std::strcmp(argv[i], "--raise") == 0;
    }
    char cwd[PATH_MAX + 1] = {};
    line += std::string("\ncwd ") + (getcwd(cwd, sizeof(cwd)) ? Hex(cwd) : "unknown") + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);

    char noConfigFile[] = "";
    Tavix::CreateApplication(argc, argv, noConfigFile);
    return Tavix::Start(raise ? Raise : Serve) ? 0 : 1;
}
