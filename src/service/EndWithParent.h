//
// Tavix.EndWithParent: the run ends in order, as on SIGTERM, once the process that started this
// one has ended. A server whose IceGrid node is killed otherwise runs on outside the node's
// control, and the node, started again, knows no pid of it and starts a second copy beside it.
//

#ifndef TAVIX_END_WITH_PARENT_H
#define TAVIX_END_WITH_PARENT_H

#include "platform/ParentProcess.h"
#include "run/RunEvents.h"

#include <functional>
#include <thread>

namespace Tavix
{

class EndWithParent : public RunObserver
{
public:
    // Null unless Tavix.EndWithParent is set; null too, after a warning that says why, where
    // the parent cannot be watched.
    static RunObserverPtr Create(const RunBegin& run);

    EndWithParent(const Ice::LoggerPtr& logger, std::function<void(ShutdownOrigin)> requestShutdown);
    ~EndWithParent();

    // A run on its way down needs no other reason to end.
    virtual void ShutdownRequested(ShutdownOrigin origin, const std::string& why, bool wasReady);

private:
    void Watch();

    const Ice::LoggerPtr logger_;
    const std::function<void(ShutdownOrigin)> requestShutdown_;
    Platform::ParentWatch parent_;
    std::thread thread_; // last: started once the rest exists
};

}

#endif
