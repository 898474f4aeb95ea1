//
// The thread that waits for the parent's end.
//

#include "service/EndWithParent.h"

#include "support/Failures.h"

using namespace std;
using namespace Tavix;

// Asks for a shutdown when the parent process ends. The constructor starts a thread that blocks in
// parent_.Wait(): a true result is logged and passed on as a shutdown request, a false one just
// ends the thread. A shutdown that began elsewhere, or the destructor, interrupts the wait.
RunObserverPtr
EndWithParent::Create(const RunBegin& run)
{
    if (!run.settings.endWithParent || !run.requestShutdown)
    {
        return nullptr;
    }
    auto observer = make_shared<EndWithParent>(run.communicator->getLogger(), run.requestShutdown);
    if (!observer->parent_.Problem().empty())
    {
        Ice::Warning out(run.communicator->getLogger());
        out << SettingName::EndWithParent << " is ignored: " << observer->parent_.Problem();
        // Dropping the only reference runs the destructor, which joins the thread that the
        // constructor has already started.
        return nullptr;
    }
    return observer;
}

EndWithParent::EndWithParent(const Ice::LoggerPtr& logger, function<void(ShutdownOrigin)> requestShutdown) :
    logger_(logger),
    requestShutdown_(std::move(requestShutdown)),
    // Made on the kernel's thread, so the thread inherits its blocked signals.
    thread_(&EndWithParent::Watch, this)
{
}

EndWithParent::~EndWithParent()
{
    // Before the join, which could otherwise last as long as the parent lives.
    parent_.Interrupt();
    thread_.join();
}

void
EndWithParent::ShutdownRequested(ShutdownOrigin, const string&, bool)
{
    parent_.Interrupt();
}

void
EndWithParent::Watch()
{
    if (!parent_.Wait())
    {
        return;
    }
    {
        Ice::Warning out(logger_);
        out << "the process that started this one (pid " << parent_.Parent() << ") has ended: shutting the run down ("
            << SettingName::EndWithParent << ")";
    }
    // An exception that left the thread's function would end the process through std::terminate.
    try
    {
        requestShutdown_(ShutdownOrigin::ParentEnded);
    }
    catch (const std::exception& ex)
    {
        ReportFailure(string("the shutdown after the parent's end failed: ") + ex.what());
    }
}
