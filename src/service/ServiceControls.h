//
// The service's control handler: what each control of the SCM does to the run.
//

#ifndef TAVIX_SERVICE_SERVICE_CONTROLS_H
#define TAVIX_SERVICE_SERVICE_CONTROLS_H

#include "run/RunEvents.h"

#include <windows.h>

#include <functional>

namespace Tavix
{
namespace Platform
{

class ServiceControls
{
public:
    // requestShutdown begins the run's shutdown (a second request changes nothing);
    // interrogate reports the current state again.
    ServiceControls(std::function<void(ShutdownOrigin)> requestShutdown, std::function<void()> interrogate);

    // STOP, SHUTDOWN and PRESHUTDOWN begin the shutdown, each with its own origin; INTERROGATE
    // answers the current state; every other control is not implemented.
    DWORD Handle(DWORD control);

    // For RegisterServiceCtrlHandlerExW, with the object as the context.
    static DWORD WINAPI Handler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

private:
    const std::function<void(ShutdownOrigin)> requestShutdown_;
    const std::function<void()> interrogate_;
};

}
}

#endif
