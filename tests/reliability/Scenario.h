// Helpers for the reliability scenarios: a scenario server in a child process, the checks
// every process scenario ends with, and client communicators.

#ifndef TAVIX_REL_SCENARIO_H
#define TAVIX_REL_SCENARIO_H

#include "Child.h"

#include <Ice/Ice.h>
#include <Reliability.h>

#include <memory>
#include <string>
#include <vector>

namespace Rel
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#    if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#    else
constexpr bool sanitized = false;
#    endif
#else
constexpr bool sanitized = false;
#endif

// A server process (the scenario server unless another program is given) started with
// --Ice.PrintAdapterReady=1 and, when configText is not empty, a configuration file
// layered over its app.cfg through --Ice.Config.
class ServerProcess
{
public:
    struct Options
    {
        std::string program;           // empty: the scenario server
        std::string adapter = "Rel";   // whose ready line to wait for
        std::string configText;        // layered over app.cfg
        std::vector<std::string> args; // more arguments
        std::vector<std::string> env;  // more environment
    };

    explicit ServerProcess(const Options& options);
    ServerProcess() : ServerProcess(Options()) {}

    // Waits for the adapter's ready line and the "serving" line; false if they do not come.
    bool WaitServing();
    // The proxy from the "serving" line.
    const std::string& Proxy() const { return proxy_; }
    TavixTest::Child& Process() { return *child_; }
    // Waits for the exit (bounded); false on timeout.
    bool Wait(int* status);
    // The count the server printed after Start returned, or -1.
    long long Dispatched() const;

private:
    TavixTest::TempDir dir_;
    std::unique_ptr<TavixTest::Child> child_;
    std::string adapter_;
    std::string proxy_;
};

// Lines of text exactly equal to line.
int CountLines(const std::string& text, const std::string& line);

// The first line of a sanitizer report or of Ice's "not destroyed" warning; empty if none.
std::string Report(const std::string& stderrText);

// The end of every process scenario: the exit status, each exit milestone once (the five
// of a run whose business function returns) and a clean stderr.
void ExpectCleanExit(ServerProcess& server, int status, int expected = 0);

// A client communicator; extra properties as "Name=value".
Ice::CommunicatorPtr MakeClient(const std::vector<std::string>& properties = {});

// True for the exceptions a client may see when the server goes away: the connection is
// refused, lost or closed. Never an Unknown* exception.
bool IsConnectionFailure(const Ice::LocalException& ex);

}

#endif
