//
// Which observers a run has.
//

#include "kernel/RunObservers.h"

#include "run/LifecycleTrace.h"
#include "run/ShutdownDeadline.h"
#include "run/StartDeadline.h"
#include "service/ServiceMode.h"
#include "service/Watchdog.h"

using namespace std;
using namespace Tavix;

namespace
{

// Binds the platform's timeout report as the second argument, which gives this factory the
// one-parameter signature the table below needs.
RunObserverPtr
CreateShutdownDeadline(const RunBegin& run)
{
    return ShutdownDeadline::Create(run, &Platform::ReportShutdownTimedOut);
}

}

vector<RunObserverPtr>
Tavix::CreateRunObservers(const RunBegin& run)
{
    typedef RunObserverPtr (*Factory)(const RunBegin&);
    // The order here is the order of the returned vector.
    static const Factory factories[] = {&LifecycleTrace::Create, &Watchdog::Create, &StartDeadline::Create,
                                        &CreateShutdownDeadline};
    vector<RunObserverPtr> observers;
    for (const Factory create : factories)
    {
        // A null from a factory is skipped, so callers need not test the entries: two nulls out of
        // four leave a vector of two.
        if (RunObserverPtr observer = create(run))
        {
            observers.push_back(std::move(observer));
        }
    }
    return observers;
}
