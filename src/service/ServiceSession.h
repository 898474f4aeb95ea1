//
// The service session of the process, between the SCM's dispatcher and the run.
//

#ifndef TAVIX_SERVICE_SERVICE_SESSION_H
#define TAVIX_SERVICE_SERVICE_SESSION_H

#include "service/ServiceStatus.h"

#include <memory>

namespace Tavix
{
namespace Platform
{

// The status of the service whose launch runs now, or null outside of one.
std::shared_ptr<ServiceStatus> CurrentServiceStatus();

}
}

#endif
