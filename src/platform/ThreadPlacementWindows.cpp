//
// On Windows a new thread starts where the scheduler puts it: not measured there.
//

#include "platform/ThreadPlacement.h"

using namespace Tavix::Platform;

struct ThreadPlacement::Cpus
{
};

ThreadPlacement::ThreadPlacement() {}

void
ThreadPlacement::Restore() const
{
}
