//
// The SCM's controls, turned into the run's shutdown requests.
//

#include "service/ServiceControls.h"

using namespace std;
using namespace Tavix;

// Translates the SCM's control codes into calls of the two functions given at construction.
// Windows calls the static Handler with the object as its context; Handler passes the code to
// Handle, whose result goes back to Windows as the answer. The object must therefore live for as
// long as controls can arrive.
Platform::ServiceControls::ServiceControls(function<void(ShutdownOrigin)> requestShutdown,
                                           function<void()> interrogate) :
    requestShutdown_(std::move(requestShutdown)),
    interrogate_(std::move(interrogate))
{
}

DWORD
Platform::ServiceControls::Handle(DWORD control)
{
    switch (control)
    {
    case SERVICE_CONTROL_STOP:
        requestShutdown_(ShutdownOrigin::ServiceStop);
        return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
        requestShutdown_(ShutdownOrigin::ServiceShutdown);
        return NO_ERROR;
    case SERVICE_CONTROL_PRESHUTDOWN:
        requestShutdown_(ShutdownOrigin::ServicePreshutdown);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        interrogate_();
        return NO_ERROR;
    // SERVICE_CONTROL_PAUSE, for example, ends up here.
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

DWORD WINAPI
Platform::ServiceControls::Handler(DWORD control, DWORD, LPVOID, LPVOID context)
{
    return static_cast<ServiceControls*>(context)->Handle(control);
}
