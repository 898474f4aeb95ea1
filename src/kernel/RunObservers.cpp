//
// Which observers a run has.
//

#include "kernel/RunObservers.h"

#include "run/LifecycleTrace.h"
#include "run/ShutdownDeadline.h"
#include "run/StartDeadline.h"
#include "service/EndWithParent.h"
#include "service/ServiceMode.h"
#include "service/Watchdog.h"

using namespace std;
using namespace Tavix;

namespace
{

// Logs each of the run's settings problems as a warning on the run's logger when the run
// begins; observes nothing after that (returns null).
RunObserverPtr
LogSettingsProblems(const RunBegin& run)
{
    for (const string& problem : run.settings.problems)
    {
        Ice::Warning out(run.communicator->getLogger());
        out << problem;
    }
    return nullptr;
}

RunObserverPtr
CreateShutdownDeadline(const RunBegin& run)
{
    return ShutdownDeadline::Create(run, &Platform::EndingBeforeTheRun);
}

}

vector<RunObserverPtr>
Tavix::CreateRunObservers(const RunBegin& run)
{
    typedef RunObserverPtr (*Factory)(const RunBegin&);
    // The settings are checked first, so that their warnings come before any other line of the run.
    static const Factory factories[] = {&LogSettingsProblems,   &LifecycleTrace::Create, &Watchdog::Create,
                                        &StartDeadline::Create, &CreateShutdownDeadline, &EndWithParent::Create};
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
