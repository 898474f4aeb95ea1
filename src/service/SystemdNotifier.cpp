//
// The notifications of a run to systemd.
//

#include "service/SystemdNotifier.h"

#include "platform/Notify.h"
#include "support/Failures.h"

#include <cstdlib>
#include <cstring>

using namespace std;
using namespace Tavix;

namespace
{

// A notification is a list of lines: a text that ends one (an exception's message, say)
// must not start another assignment, READY=1 included.
string
OneLine(string text)
{
    for (char& c : text)
    {
        if (c == '\n' || c == '\r')
        {
            c = ' ';
        }
    }
    return text;
}

void
Send(const string& message)
{
    const int result = Platform::Notify(message);
    if (result < 0)
    {
        ReportFailure("systemd did not take the notification " + OneLine(message) + ": " + strerror(-result));
    }
}

}

void
SystemdNotifier::BusinessEnded(BusinessEnd how, const string& why)
{
    if (how == BusinessEnd::Failed)
    {
        Send("STATUS=" + OneLine(why));
    }
}

void
SystemdNotifier::Ready(chrono::milliseconds)
{
    Send("READY=1\nSTATUS=serving");
}

void
SystemdNotifier::Alive()
{
    Send("WATCHDOG=1");
}

void
SystemdNotifier::ShutdownRequested(ShutdownOrigin, const string& why, bool wasReady)
{
    Send(string("STOPPING=1\nSTATUS=shutting down") + (wasReady ? "" : " before ready") + ": " + OneLine(why));
}

void
SystemdNotifier::LaunchEnded(const LaunchEnd& end)
{
    if (!end.ready && !end.shutdownBegun && end.status != EXIT_SUCCESS)
    {
        // Ice's runner failed (a missing configuration file, a communicator that did not
        // come up), or the run was left by an exception: Ice has logged the cause.
        Send("STATUS=start-up failed with status " + to_string(end.status) + ", see the log");
    }
}
