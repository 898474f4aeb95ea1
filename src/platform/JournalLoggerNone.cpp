//
// Built without libsystemd: no journal logger, stderr as Ice writes it.
//

#include "platform/JournalLogger.h"

void
Tavix::Platform::UseJournal(const JournalMilestones&)
{
}

bool
Tavix::Platform::StderrIsJournal()
{
    return false;
}
