//
// Which observers a run has.
//

#include "RunObservers.h"

#include "LifecycleTrace.h"
#include "ShutdownDeadline.h"
#include "Watchdog.h"

using namespace std;
using namespace Tavix;

vector<RunObserverPtr>
Tavix::CreateRunObservers(const RunBegin& run)
{
    typedef RunObserverPtr (*Factory)(const RunBegin&);
    // Table order is kept in the result, and RunEvents delivers in vector order, so the trace
    // hears an event before the deadline does.
    static const Factory factories[] = {&LifecycleTrace::Create, &Watchdog::Create, &ShutdownDeadline::Create};
    vector<RunObserverPtr> observers;
    for (const Factory create : factories)
    {
        // Null leaves the observer out: with Tavix.ShutdownTimeout unset, Number gives 0 and
        // ShutdownDeadline::Create returns null.
        if (RunObserverPtr observer = create(run))
        {
            observers.push_back(std::move(observer));
        }
    }
    return observers;
}
