//
// The one path for a failure that has nobody to go back to: an observer of the run that
// raised, a notification the service manager did not take. Nothing is dropped in silence,
// and nothing floods: one error line a second on the process logger at most, and the next
// line counts those held back meanwhile.
//

#ifndef TAVIX_FAILURES_H
#define TAVIX_FAILURES_H

#include <string>

namespace Tavix
{

// Never with a lock held: the process logger is the host's code.
void ReportFailure(const std::string& what);

}

#endif
