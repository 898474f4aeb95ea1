//
// Shuts the run down when it is not ready within its bound.
//

#include "run/StartDeadline.h"

#include "support/Failures.h"

using namespace std;
using namespace Tavix;

RunObserverPtr
StartDeadline::Create(const RunBegin& run)
{
    const int seconds = run.settings.startTimeout;
    if (seconds <= 0 || !run.startTimedOut || !run.requestShutdown)
    {
        return nullptr;
    }
    return make_shared<StartDeadline>(run.communicator->getLogger(), seconds, run.startTimedOut, run.requestShutdown);
}

StartDeadline::StartDeadline(const Ice::LoggerPtr& logger, int seconds, function<bool()> timedOut,
                             function<void(ShutdownOrigin)> requestShutdown) :
    logger_(logger),
    seconds_(seconds),
    timedOut_(std::move(timedOut)),
    requestShutdown_(std::move(requestShutdown)),
    deadline_(BackgroundWorker::Clock::now() + chrono::seconds(seconds)),
    // Made on the kernel's thread, so the worker's thread inherits its blocked signals.
    worker_(new BackgroundWorker([this] { return Tick(); }))
{
}

BackgroundWorker::Clock::time_point
StartDeadline::Tick()
{
    if (BackgroundWorker::Clock::now() < deadline_)
    {
        return deadline_;
    }
    // The run records its failure first, so that a logger that answers the error by stopping
    // the run cannot turn it into a clean end.
    if (!timedOut_())
    {
        return BackgroundWorker::Clock::time_point::max(); // ready, or on its way down, in time
    }
    {
        Ice::Error out(logger_);
        out << "the run is not ready " << seconds_ << " s after it began, the limit set by "
            << SettingName::StartTimeout << ": shutting it down as a failed start";
    }
    try
    {
        requestShutdown_(ShutdownOrigin::StartTimeout);
    }
    catch (const std::exception& ex)
    {
        ReportFailure(string("the shutdown after ") + SettingName::StartTimeout + " failed: " + ex.what());
    }
    return BackgroundWorker::Clock::time_point::max();
}
