// A run's state machine with the parts it opens and closes, and a communicator for its runs:
// what the tests of the machine, and of the observers it tells of the run, drive it with.

#ifndef TAVIX_TEST_MACHINE_PARTS_H
#define TAVIX_TEST_MACHINE_PARTS_H

#include "kernel/RunStateMachine.h"

#include <cstdlib>

namespace TavixTest
{

struct MachineParts
{
    Tavix::RunEvents events;
    Tavix::CommunicatorGate gate;
    Tavix::AdapterRegistry adapters;
    Tavix::RunStateMachine machine{events, gate, adapters};

    // Shuts the run down if it is running, and ends it and its launch: its observers go.
    void End()
    {
        machine.BeginShutdown(Tavix::ShutdownOrigin::Stop);
        machine.ReturnStatus();
        machine.LeaveRun(true);
        machine.EndLaunch(EXIT_SUCCESS);
    }
};

// A communicator (with the logger, when one is given), destroyed with the object, and the
// beginning of a run on it.
struct TestRun
{
    explicit TestRun(const Ice::LoggerPtr& logger = nullptr)
    {
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        init.logger = logger;
        communicator = Ice::initialize(init);
        begin.communicator = communicator;
        begin.properties = communicator->getProperties();
    }
    ~TestRun() { communicator->destroy(); }

    Ice::CommunicatorPtr communicator;
    Tavix::RunBegin begin;
};

}

#endif
