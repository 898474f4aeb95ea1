// Host threads and signals. The kernel blocks SIGINT, SIGTERM and SIGHUP in the thread that
// calls Start, and so in the threads that thread makes from then on; a host thread made
// earlier without them blocked can take such a signal, whose default action ends the process. (What a signal sent
// to the whole process does then is up to the system, not the library:
// bench/host_thread_signals.py counts it.)

#include "CaptureLogger.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std;
using namespace TavixTest;

namespace
{

long
HostThread(Rel::ServerProcess& server)
{
    string line;
    if (!server.Process().WaitForStdout("host thread ", &line))
    {
        return -1;
    }
    return atol(line.c_str() + line.find("host thread ") + 12);
}

Rel::ServerProcess::Options
HostMode(const string& mode)
{
    Rel::ServerProcess::Options options;
    options.args.push_back("--host-thread=" + mode);
    return options;
}

TEST(HostThreads, ASigtermTakenByAnUnprotectedHostThreadKillsTheProcess)
{
    Rel::ServerProcess server(HostMode("unprotected"));
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    const long tid = HostThread(server);
    ASSERT_GT(tid, 0) << server.Process().Describe();
    // Aimed at that thread, the signal meets its default action: no orderly end.
    syscall(SYS_tgkill, server.Process().Pid(), tid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
    EXPECT_EQ(-SIGTERM, status);
    EXPECT_EQ(0, Rel::CountLines(server.Process().Stderr(), Gbk::KernelExiting));
}

class HostFollowingTheRule : public testing::TestWithParam<const char*>
{
};

TEST_P(HostFollowingTheRule, ShutsDownCleanlyOnEverySignal)
{
    // A thread made before Start with the signals blocked, or made by the business function.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGTERM, SIGINT, SIGHUP})
    {
        Rel::ServerProcess server(HostMode(GetParam()));
        ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
        ASSERT_GT(HostThread(server), 0);
        server.Process().Signal(signal);
        int status = -1;
        ASSERT_TRUE(server.Wait(&status)) << server.Process().Describe();
        Rel::ExpectCleanExit(server, status);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, HostFollowingTheRule, testing::Values("blocked", "business"));

}
