//
// The observers that follow a run, each made from the run's settings.
//

#ifndef TAVIX_KERNEL_RUN_OBSERVERS_H
#define TAVIX_KERNEL_RUN_OBSERVERS_H

#include "run/RunEvents.h"

#include <vector>

namespace Tavix
{

// Those the run's settings ask for; none at all with no setting. Called on the kernel's
// thread, so that the threads they start inherit its blocked signals.
std::vector<RunObserverPtr> CreateRunObservers(const RunBegin& run);

}

#endif
