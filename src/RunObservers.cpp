//
// Which observers a run has.
//

#include "RunObservers.h"

#include "Instruments.h"
#include "LifecycleTrace.h"
#include "Settings.h"
#include "ShutdownDeadline.h"
#include "Watchdog.h"

using namespace std;
using namespace Tavix;

vector<RunObserverPtr>
Tavix::CreateRunObservers(const RunBegin& run)
{
    typedef RunObserverPtr (*Factory)(const RunBegin&);
    // The settings are checked first, so that their warnings come before any other line of the run.
    static const Factory factories[] = {&Settings::CheckRun, &LifecycleTrace::Create, &Watchdog::Create,
                                        &ShutdownDeadline::Create, &CreateRunGauges};
    vector<RunObserverPtr> observers;
    for (const Factory create : factories)
    {
        if (RunObserverPtr observer = create(run))
        {
            observers.push_back(std::move(observer));
        }
    }
    return observers;
}
