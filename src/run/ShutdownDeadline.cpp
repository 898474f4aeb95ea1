//
// Ends the process when a shutdown outlives its bound.
//

#include "run/ShutdownDeadline.h"

#include <cstdlib>

using namespace std;
using namespace Tavix;

RunObserverPtr
ShutdownDeadline::Create(const RunBegin& run, BeforeExit beforeExit)
{
    const int seconds = run.settings.shutdownTimeout;
    if (seconds <= 0)
    {
        return nullptr;
    }
    return make_shared<ShutdownDeadline>(run.communicator->getLogger(), seconds, beforeExit);
}

ShutdownDeadline::ShutdownDeadline(const Ice::LoggerPtr& logger, int seconds, BeforeExit beforeExit) :
    logger_(logger),
    seconds_(seconds),
    beforeExit_(beforeExit),
    // Made on the kernel's thread, so the worker's thread inherits its blocked signals.
    worker_(new BackgroundWorker([this] { return Tick(); }))
{
}

void
ShutdownDeadline::ShutdownRequested(ShutdownOrigin origin, const string&, bool)
{
    {
        lock_guard<mutex> lock(mutex_);
        deadline_ = BackgroundWorker::Clock::now() + chrono::seconds(seconds_);
        origin_ = OriginName(origin);
    }
    worker_->Wake();
}

BackgroundWorker::Clock::time_point
ShutdownDeadline::Tick()
{
    string origin;
    {
        lock_guard<mutex> lock(mutex_);
        if (BackgroundWorker::Clock::now() < deadline_)
        {
            return deadline_;
        }
        origin = origin_;
    }
    // Nothing is flushed or destroyed: a thread that is stuck may hold what that would need.
    {
        Ice::Error out(logger_);
        out << "the run has not ended " << seconds_ << " s after its shutdown began (" << origin
            << "), the limit set by " << SettingName::ShutdownTimeout << ": ending the process with status 1";
    }
    beforeExit_();
    std::_Exit(EXIT_FAILURE);
}
