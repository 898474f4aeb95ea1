// The server and the process that started it (Tavix.EndWithParent): the scenario server under
// rel_parent, which starts it from a thread of its own as an IceGrid node does from a thread
// of a pool. This test process is the subreaper that takes the server over when rel_parent is
// killed, as init takes over a server whose node died, and reaps it.

#include "Milestones.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>

using namespace std;
using namespace TavixTest;

namespace
{

const chrono::seconds bound(60); // the most any wait may take before the test fails

// The server, once its parent is gone: this process's child then.
class Orphan
{
public:
    explicit Orphan(pid_t pid) : pid_(pid) {}
    ~Orphan()
    {
        // A server that outlived its test goes first: the parent's streams, which the test
        // reads to their end, stay open while it runs. Reaped here once it is this process's
        // child; a parent still running has it (and its streams) end with itself.
        if (!reaped_ && pid_ > 0)
        {
            kill(pid_, SIGKILL);
            int status;
            if (Parent() == getpid())
            {
                Wait(&status);
            }
        }
    }
    Orphan(const Orphan&) = delete;
    Orphan& operator=(const Orphan&) = delete;

    pid_t Pid() const { return pid_; }

    // The server's parent as /proc says it; 0 when it cannot be read.
    pid_t Parent() const
    {
        ifstream in("/proc/" + to_string(pid_) + "/stat");
        string stat((istreambuf_iterator<char>(in)), istreambuf_iterator<char>());
        // pid (comm) state ppid ...: comm may hold spaces, so read from its closing parenthesis.
        istringstream fields(stat.substr(stat.rfind(')') + 1));
        string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        return ppid;
    }

    // Waits for the server's exit once it is this process's child; false when it has not
    // ended within the bound. Exit status or -signal in *status.
    bool Wait(int* status)
    {
        const auto deadline = chrono::steady_clock::now() + bound;
        while (chrono::steady_clock::now() < deadline)
        {
            int s = 0;
            if (waitpid(pid_, &s, WNOHANG) == pid_)
            {
                reaped_ = true;
                *status = WIFEXITED(s) ? WEXITSTATUS(s) : -WTERMSIG(s);
                return true;
            }
            this_thread::sleep_for(chrono::milliseconds(5));
        }
        return false;
    }

private:
    const pid_t pid_;
    bool reaped_ = false;
};

class ParentEnd : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)); }

    // The server under rel_parent, with the lifecycle trace and args.
    static Rel::ServerProcess::Options Options(const vector<string>& args)
    {
        Rel::ServerProcess::Options options;
        options.program = REL_PARENT;
        options.args = {"--Tavix.Trace.Lifecycle=1", "--Ice.ThreadPool.Server.Size=2"};
        options.args.insert(options.args.end(), args.begin(), args.end());
        return options;
    }

    static pid_t ServerPid(Rel::ServerProcess& server)
    {
        string line;
        if (!server.Process().WaitForStdout("child ", &line))
        {
            return -1;
        }
        return static_cast<pid_t>(stol(line.substr(line.find("child ") + 6)));
    }

    // Kills rel_parent and waits until the server is this process's child.
    static bool KillParent(Rel::ServerProcess& server, const Orphan& orphan)
    {
        server.Process().Signal(SIGKILL);
        const auto deadline = chrono::steady_clock::now() + bound;
        while (orphan.Parent() != getpid())
        {
            if (chrono::steady_clock::now() >= deadline)
            {
                return false;
            }
            this_thread::sleep_for(chrono::milliseconds(5));
        }
        return true;
    }

    // The server has ended: rel_parent's end can be read now, and with it the whole output.
    static void ReapParent(Rel::ServerProcess& server)
    {
        int status = 0;
        ASSERT_TRUE(server.Wait(&status));
        EXPECT_EQ(-SIGKILL, status);
    }
};

const char* const parentEnded = "has ended: shutting the run down (Tavix.EndWithParent)";
const char* const shutdownByParent = "Tavix: shutdown begins: parent ended";

struct Setting
{
    const char* name;
    vector<string> args;
    bool endsWithParent;
};

void
PrintTo(const Setting& setting, ostream* out)
{
    *out << setting.name;
}

class ParentKilled : public ParentEnd, public testing::WithParamInterface<Setting>
{
};

// A call in flight when the parent is killed: with the setting it is answered by the drain,
// the run ends in order and the process exits 0; without it the server serves on.
TEST_P(ParentKilled, DuringACall)
{
    const Setting& c = GetParam();
    Rel::ServerProcess server(Options(c.args));
    Orphan orphan(ServerPid(server));
    ASSERT_GT(orphan.Pid(), 0) << server.Process().Describe();
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();
    Ice::CommunicatorHolder client(Rel::MakeClient());
    const Rel::CounterPrx counter = Rel::CounterPrx::uncheckedCast(client->stringToProxy(server.Proxy()));
    Ice::AsyncResultPtr slow = counter->begin_slow(1000, 41);
    ASSERT_TRUE(server.Process().WaitForStdout("slow 41 started")) << server.Process().Describe();

    ASSERT_TRUE(KillParent(server, orphan)) << server.Process().Describe();
    EXPECT_EQ(42, counter->end_slow(slow));
    int status = -1;
    if (c.endsWithParent)
    {
        ASSERT_TRUE(orphan.Wait(&status)) << server.Process().Describe();
    }
    else
    {
        // Still serving, on a connection made after the parent's end.
        EXPECT_EQ(8, counter->ice_connectionId("after")->echo(7));
        kill(orphan.Pid(), SIGTERM);
        ASSERT_TRUE(orphan.Wait(&status)) << server.Process().Describe();
    }
    ReapParent(server);
    Rel::ExpectCleanExit(server, status);
    const string err = server.Process().Stderr();
    EXPECT_EQ(c.endsWithParent, err.find(parentEnded) != string::npos) << err;
    EXPECT_EQ(c.endsWithParent, err.find(shutdownByParent) != string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(EndWithParent, ParentKilled,
                         testing::Values(Setting{"Set", {"--Tavix.EndWithParent=1"}, true}, Setting{"Unset", {}, false},
                                         Setting{"Zero", {"--Tavix.EndWithParent=0"}, false}),
                         [](const testing::TestParamInfo<Setting>& info) { return string(info.param.name); });

// The thread of the parent that started the server ends while the parent runs on: the server
// runs on too (a watch that follows that thread, as PR_SET_PDEATHSIG does, would end it), and
// ends with the parent itself later.
TEST_F(ParentEnd, TheThreadThatStartedTheServerEndingIsNotTheParentsEnd)
{
    Rel::ServerProcess server(Options({"--Tavix.EndWithParent=1"}));
    Orphan orphan(ServerPid(server));
    ASSERT_GT(orphan.Pid(), 0) << server.Process().Describe();
    ASSERT_TRUE(server.WaitServing()) << server.Process().Describe();

    server.Process().Signal(SIGUSR1);
    ASSERT_TRUE(server.Process().WaitForStdout("thread ended")) << server.Process().Describe();
    // The end of a thread that a watch followed would be known within milliseconds.
    EXPECT_FALSE(server.Process().WaitForStderr("shutdown begins", chrono::seconds(1))) << server.Process().Describe();
    Ice::CommunicatorHolder client(Rel::MakeClient());
    EXPECT_EQ(2, Rel::CounterPrx::uncheckedCast(client->stringToProxy(server.Proxy()))->echo(1));

    ASSERT_TRUE(KillParent(server, orphan)) << server.Process().Describe();
    int status = -1;
    ASSERT_TRUE(orphan.Wait(&status)) << server.Process().Describe();
    ReapParent(server);
    Rel::ExpectCleanExit(server, status);
    EXPECT_NE(string::npos, server.Process().Stderr().find(shutdownByParent)) << server.Process().Describe();
}

// The parent ends while the host prepares, before Start: the run that then begins ends at once,
// in order. The host asks for its object again after the parent's end: the parent is still the
// one that started the process, not the subreaper that has it now.
TEST_F(ParentEnd, AParentThatEndedBeforeStartEndsTheRunAtOnce)
{
    Rel::ServerProcess server(Options({"--Tavix.EndWithParent=1", "--wait-before-start", "--create-again"}));
    Orphan orphan(ServerPid(server));
    ASSERT_GT(orphan.Pid(), 0) << server.Process().Describe();
    ASSERT_TRUE(server.Process().WaitForStdout("waiting")) << server.Process().Describe();
    ASSERT_TRUE(KillParent(server, orphan)) << server.Process().Describe();
    kill(orphan.Pid(), SIGUSR2);

    int status = -1;
    ASSERT_TRUE(orphan.Wait(&status)) << server.Process().Describe();
    ReapParent(server);
    EXPECT_EQ(0, status) << server.Process().Describe();
    const string err = server.Process().Stderr();
    for (const char* milestone : {Milestones::KernelStarted, Milestones::KernelExiting, Milestones::ResourcesReleased})
    {
        EXPECT_EQ(1, Rel::CountLines(err, milestone)) << server.Process().Describe();
    }
    EXPECT_NE(string::npos, err.find(parentEnded)) << err;
    EXPECT_NE(string::npos, err.find(shutdownByParent)) << err;
    EXPECT_EQ("", Rel::Report(err)) << err;
}

}
