//
// The lifecycle trace (Tavix.Trace.Lifecycle): one line on the run's logger for each step
// of the run, category Tavix.
//

#ifndef TAVIX_LIFECYCLE_TRACE_H
#define TAVIX_LIFECYCLE_TRACE_H

#include "run/RunEvents.h"

namespace Tavix
{

class LifecycleTrace : public RunObserver
{
public:
    // Null unless the run's settings ask for the trace.
    static RunObserverPtr Create(const RunBegin& run);

    explicit LifecycleTrace(const Ice::LoggerPtr& logger) : logger_(logger) {}

    virtual void RunBegun(const RunBegin& run);
    virtual void AdapterActive(const std::string& name, const Ice::ObjectAdapterPtr& adapter);
    virtual void BusinessEnded(BusinessEnd how, const std::string& why);
    virtual void Ready(std::chrono::milliseconds sinceStart);
    virtual void ShutdownRequested(ShutdownOrigin origin, const std::string& why, bool wasReady);
    virtual void RunEnded(int status, RunClock::duration sinceShutdown);

private:
    void Trace(const std::string& line) const;

    const Ice::LoggerPtr logger_;
};

}

#endif
