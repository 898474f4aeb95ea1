//
// The business function's thread: started when the run begins, watched to its end, waited
// for (within a bound) before Start returns. How the function ended is classified here and
// handed to the kernel; its milestones and its failures are logged here.
//

#ifndef TAVIX_BUSINESS_SUPERVISOR_H
#define TAVIX_BUSINESS_SUPERVISOR_H

#include "run/RunEvents.h"

#include <Tavix/Tavix.h>

#include <IceUtil/Thread.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Tavix
{

class BusinessSupervisor
{
public:
    // What the supervisor asks of the run.
    struct Run
    {
        // The function raised (the text says why): told before the failure is logged, so that
        // the run has failed whatever the logger does.
        std::function<void(const std::string&)> failing;
        // How the function ended (the text says why, for Failed); a failure ends the run.
        std::function<void(BusinessEnd, const std::string&)> ended;
        // True when the communicator is shut down or gone: an exception it causes in the
        // function is then the end the host asked for, not a failure.
        std::function<bool()> shutdownUnderway;
        // Where the supervisor's own warnings and errors go.
        std::function<Ice::LoggerPtr()> logger;
    };

    explicit BusinessSupervisor(Run run);

    // Runs code (may be null) on a thread of its own, which holds owner until the function
    // has returned and answers Current with it meanwhile. Raises what starting the thread
    // raised; the function then never ran. printStackTraces: Ice.PrintStackTraces.
    void Start(void (*code)(), std::shared_ptr<TavixApplication> owner, bool printStackTraces);

    // Waits for the function to return, up to seconds (negative: no limit). Warns when it
    // gives up. Never with a lock of the caller's held.
    void WaitForReturn(int seconds);

    // The application of the business function running on the calling thread, or null.
    static TavixApplication* Current();

private:
    class Thread;

    void Execute(void (*code)(), bool printStackTraces);
    void Raised(const Ice::Exception& ex, bool shutdownKind, bool printStackTraces);
    void Failed(const std::string& why, const Ice::Exception* ex, bool printStackTraces);
    void Returned();

    const Run run_;
    // Kept, not dropped once started: the last handle must not go on this side while the
    // thread is still taking its own parts out of the object (ThreadSanitizer sees no order
    // in IceUtil's count). The thread keeps a handle of its own while it runs.
    IceUtil::ThreadPtr thread_;
    std::mutex mutex_;
    std::condition_variable returned_;
    bool running_ = false;
};

}

#endif
