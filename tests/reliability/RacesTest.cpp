// Start-up and teardown races: signals right after exec, Stop at the edges of a run, from
// several threads and from a servant, and business code that outlives the kernel.

#include "Kernel.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <map>
#include <random>
#include <thread>

using namespace std;
using namespace TavixTest;

namespace
{

TEST(StartupRace, SigtermSoonAfterExecEndsTheProcessInADefinedWay)
{
    const unsigned seed = random_device()();
    mt19937 random(seed);
    SCOPED_TRACE("seed " + to_string(seed));
    map<int, int> statuses;
    const int iterations = 40;
    for (int i = 0; i < iterations; ++i)
    {
        Rel::ServerProcess server;
        // The random point in the start-up: not a wait for anything.
        this_thread::sleep_for(chrono::microseconds(uniform_int_distribution<int>(0, 50000)(random)));
        server.Process().Signal(SIGTERM);
        int status = -1;
        ASSERT_TRUE(server.Process().Wait(&status, chrono::seconds(20)))
            << "iteration " << i << ": no exit after SIGTERM\n" << server.Process().Describe();
        ++statuses[status];
        const string err = server.Process().Stderr();
        EXPECT_EQ("", Rel::Report(err)) << server.Process().Describe();
        for (const string* m : {&Gbk::KernelStarted, &Gbk::BusinessStarting, &Gbk::BusinessFinished,
                                &Gbk::KernelExiting, &Gbk::ResourcesReleased})
        {
            EXPECT_GE(1, Rel::CountLines(err, *m)) << server.Process().Describe();
        }
        // Once the kernel has started, the run ends in order; the business function may still
        // be on its way out when the host returns from main, so its last milestone may miss.
        const bool started = Rel::CountLines(err, Gbk::KernelStarted) == 1;
        if (status == 0 || status == 1)
        {
            EXPECT_TRUE(started) << server.Process().Describe();
            for (const string* m : {&Gbk::BusinessStarting, &Gbk::KernelExiting, &Gbk::ResourcesReleased})
            {
                EXPECT_EQ(1, Rel::CountLines(err, *m)) << server.Process().Describe();
            }
        }
        if (status == 1)
        {
            // The shutdown came while the business function was creating its adapter: Ice's
            // exception left the business function, which fails the run.
            const bool shutdownRaised = err.find("ObjectAdapterDeactivatedException") != string::npos ||
                                        err.find("CommunicatorDestroyedException") != string::npos;
            EXPECT_TRUE(err.find("business code raised") != string::npos && shutdownRaised)
                << server.Process().Describe();
            EXPECT_EQ(0, Rel::CountLines(err, Gbk::BusinessFinished));
        }
        else if (status == -SIGTERM)
        {
            // Before Ice's handler was in place the signal's default action ended the process.
            EXPECT_FALSE(started) << server.Process().Describe();
        }
        else if (status != 0)
        {
            ADD_FAILURE() << "iteration " << i << ": status " << status << "\n" << server.Process().Describe();
        }
    }
    cout << "figure: startup-sigterm iterations=" << iterations;
    for (const auto& s : statuses)
    {
        cout << " status[" << s.first << "]=" << s.second;
    }
    cout << endl;
}

}
