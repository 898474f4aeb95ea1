// The example server, as a separate process, answering clients written in C++ and in Python
// over TCP on loopback, and stopping cleanly on a signal.

#include "CaptureLogger.h"
#include "Child.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace std;
using namespace TavixTest;

namespace
{

// The tests here start the server as a child process, wait for its stdout to say it is serving,
// and judge it by exit status and stderr. One takes the proxy from that stdout, hands it to two
// clients in turn and then sends the signal, which is the fixture's int parameter. The other
// starts a second server on the port the first one holds.
class Remote : public testing::TestWithParam<int>
{
};

TEST_P(Remote, ClientsInTwoLanguagesAreServedUntilTheSignal)
{
    TempDir dir;
    // Layered on the app.cfg beside the server: a port from the OS instead of the fixed one.
    const string override = dir.Write("override.cfg", "Hello.Endpoints=tcp -h 127.0.0.1 -p 0\n");
    Child server(HELLO_SERVER, {HELLO_SERVER, "--Ice.Config=" + override, "--Ice.PrintAdapterReady=1"}, HELLO_DIR);
    string serving;
    ASSERT_TRUE(server.WaitForStdout("Hello ready")) << server.Describe();
    ASSERT_TRUE(server.WaitForStdout("serving ", &serving)) << server.Describe();
    // Keeps what follows the first space. Without a space, find gives npos, npos + 1 wraps to 0
    // and the whole line is kept.
    const string proxy = serving.substr(serving.find(' ') + 1);
    // The endpoint asked for port 0, so the proxy must carry the port the OS picked, or the
    // clients could not reach it.
    ASSERT_NE(0, PortOf(proxy)) << proxy;
    // The calls below come after the business function has returned.
    ASSERT_TRUE(server.WaitForStderr(Gbk::BusinessFinished)) << server.Describe();

    string output;
    EXPECT_EQ(0, RunToExit(HELLO_CLIENT, {HELLO_CLIENT, "--Hello.Proxy=" + proxy}, &output, HELLO_DIR)) << output;
    EXPECT_NE(string::npos, output.find("Hello, C++ client!")) << output;
    EXPECT_NE(string::npos, output.find("2 + 40 = 42")) << output;

    const string script = string(HELLO_DIR) + "/client.py";
    EXPECT_EQ(0, RunToExit(TEST_PYTHON, {TEST_PYTHON, script, "--Hello.Proxy=" + proxy}, &output, HELLO_DIR)) << output;
    EXPECT_NE(string::npos, output.find("Hello, Python client!")) << output;
    EXPECT_NE(string::npos, output.find("20 + 22 = 42")) << output;

    server.Signal(GetParam());
    int status = -1;
    ASSERT_TRUE(server.Wait(&status)) << server.Describe();
    EXPECT_EQ(0, status) << server.Describe();
    const string err = server.Stderr();
    for (const string& milestone : {Gbk::KernelStarted, Gbk::KernelExiting, Gbk::ResourcesReleased})
    {
        const string::size_type first = err.find(milestone);
        EXPECT_NE(string::npos, first) << err;
        // Searching from first + 1 finds a second occurrence. If the milestone was not there at
        // all, npos + 1 is 0, the search finds nothing again, and only the check above fails.
        EXPECT_EQ(string::npos, err.find(milestone, first + 1)) << "logged twice: " << err;
    }
    EXPECT_LT(err.find(Gbk::KernelExiting), err.find(Gbk::ResourcesReleased));
    EXPECT_EQ(string::npos, err.find("error")) << err;
    EXPECT_EQ(string::npos, err.find("warning")) << err;
}

INSTANTIATE_TEST_SUITE_P(Signals, Remote, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? string("SIGTERM") : string("SIGINT");
                         });

TEST(RemoteFailure, APortInUseEndsTheServerWithAMessage)
{
    TempDir dir;
    const string override = dir.Write("override.cfg", "Hello.Endpoints=tcp -h 127.0.0.1 -p 0\n");
    Child first(HELLO_SERVER, {HELLO_SERVER, "--Ice.Config=" + override}, HELLO_DIR);
    string serving;
    ASSERT_TRUE(first.WaitForStdout("serving ", &serving)) << first.Describe();
    // The first server still runs and holds this port, so the second cannot bind it.
    const string taken =
        dir.Write("taken.cfg", "Hello.Endpoints=tcp -h 127.0.0.1 -p " + to_string(PortOf(serving)) + "\n");

    Child second(HELLO_SERVER, {HELLO_SERVER, "--Ice.Config=" + taken}, HELLO_DIR);
    int status = -1;
    ASSERT_TRUE(second.Wait(&status)) << second.Describe();
    EXPECT_EQ(1, status);
    EXPECT_NE(string::npos, second.Stderr().find("Address already in use")) << second.Describe();
    EXPECT_NE(string::npos, second.Stderr().find("Hello.Endpoints")) << second.Describe();

    // The first server must have survived the conflict and still stop with status 0.
    first.Signal(SIGTERM);
    ASSERT_TRUE(first.Wait(&status));
    EXPECT_EQ(0, status);
}

}
