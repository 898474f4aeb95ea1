// A kernel in the test process, for the scenarios that need to reach into the run: its own
// configuration file and argv, and a logger that keeps the milestones.

#ifndef TAVIX_REL_IN_PROCESS_H
#define TAVIX_REL_IN_PROCESS_H

#include "Kernel.h"

#include <Reliability.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace Rel
{

class InProcess : public testing::Test
{
protected:
    void SetUp() override { logger = TavixTest::InstallCaptureLogger(); }

    // Creates the application with this configuration text (Ice.Default.Host=127.0.0.1 first).
    Tavix::TavixApplication* Create(const std::string& configText = "")
    {
        config = dir.Write("app" + std::to_string(++files) + ".cfg", "Ice.Default.Host=127.0.0.1\n" + configText);
        return Tavix::CreateApplication(args.argc(), args.argv(), &config[0]);
    }

    void ExpectMilestonesOnce()
    {
        for (const std::string* m :
             {&TavixTest::Gbk::KernelStarted, &TavixTest::Gbk::KernelExiting, &TavixTest::Gbk::ResourcesReleased})
        {
            EXPECT_EQ(1, logger->Count(*m));
        }
    }

    TavixTest::TempDir dir;
    std::string config;
    TavixTest::Argv args{"host"};
    TavixTest::CaptureLoggerPtr logger;
    int files = 0;
};

// A counting servant for in-process runs; stop() calls Tavix::Stop from the dispatch.
class CounterI : public Counter
{
public:
    virtual Ice::Int echo(Ice::Int n, const Ice::Current&)
    {
        ++calls;
        return n + 1;
    }
    virtual Ice::Int slow(Ice::Int, Ice::Int n, const Ice::Current&)
    {
        ++calls;
        return n + 1;
    }
    virtual Ice::Long dispatched(const Ice::Current&) { return calls; }
    virtual void stop(const Ice::Current&) { stopped = Tavix::Stop(); }
    virtual void throwStd(const Ice::Current&) { throw std::runtime_error("servant failed"); }
    virtual void throwInt(const Ice::Current&) { throw 7; }
    virtual void throwLocal(const Ice::Current&) { throw Ice::TimeoutException(__FILE__, __LINE__); }

    std::atomic<long> calls{0};
    std::atomic<bool> stopped{false};
};
typedef IceUtil::Handle<CounterI> CounterIPtr;

}

#endif
