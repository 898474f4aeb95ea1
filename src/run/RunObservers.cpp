//
// Which observers a run has.
//

#include "run/RunObservers.h"

#include "instruments/Instruments.h"
#include "run/LifecycleTrace.h"
#include "settings/Settings.h"
#include "run/ShutdownDeadline.h"
#include "run/Watchdog.h"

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
