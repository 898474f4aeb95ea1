//
// Windows: no watch. The parent's end could be waited for on a handle of it, but nothing
// here is tested against a manager on Windows yet: the setting says so and the run goes on.
//

#include "platform/ParentProcess.h"

using namespace Tavix::Platform;

struct ParentWatch::Handles
{
};

ParentWatch::ParentWatch() : problem_("not available on Windows") {}

ParentWatch::~ParentWatch() {}

bool
ParentWatch::Wait()
{
    return false;
}

void
ParentWatch::Interrupt()
{
}
