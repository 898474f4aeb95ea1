//
// systemd's Type=notify: readiness, the watchdog's keep-alive, the shutdown and why, and a
// start-up that failed, as notifications on NOTIFY_SOCKET. Each goes out from its event, so
// they arrive in the order of the run's transitions: no WATCHDOG=1 after STOPPING=1.
//

#ifndef TAVIX_SYSTEMD_NOTIFIER_H
#define TAVIX_SYSTEMD_NOTIFIER_H

#include "run/RunEvents.h"

namespace Tavix
{

class SystemdNotifier : public RunObserver
{
public:
    virtual void BusinessEnded(BusinessEnd how, const std::string& why);
    virtual void Ready(std::chrono::milliseconds sinceStart);
    virtual void Alive();
    virtual void ShutdownRequested(ShutdownOrigin origin, const std::string& why, bool wasReady);
    virtual void LaunchEnded(const LaunchEnd& end);
};

}

#endif
