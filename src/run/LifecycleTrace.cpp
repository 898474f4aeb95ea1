//
// The trace lines of a run.
//

#include "run/LifecycleTrace.h"

using namespace std;
using namespace Tavix;

namespace
{

// Joins the endpoints with colons, as Ice does in a stringified proxy: two endpoints A and B give
// "A:B". No endpoints give an empty string, which AdapterActive words differently.
string
Endpoints(const Ice::EndpointSeq& endpoints)
{
    string text;
    for (const Ice::EndpointPtr& e : endpoints)
    {
        text += (text.empty() ? "" : ":") + e->toString();
    }
    return text;
}

// The configuration files in the order Ice loaded them: the runner's, then those of
// --Ice.Config (or ICE_CONFIG).
string
ConfigurationLine(const RunBegin& run)
{
    vector<string> files;
    if (!run.configFile.empty())
    {
        files.push_back(run.configFile);
    }
    // With a.cfg from the runner and b.cfg from the settings, the line reads "configuration from
    // a.cfg then b.cfg".
    files.insert(files.end(), run.settings.configFiles.begin(), run.settings.configFiles.end());
    if (files.empty())
    {
        return "no configuration file";
    }
    string line = "configuration from " + files[0];
    for (size_t i = 1; i < files.size(); ++i)
    {
        line += " then " + files[i];
    }
    return line;
}

}

RunObserverPtr
LifecycleTrace::Create(const RunBegin& run)
{
    // CreateRunObservers leaves out a null observer, so a run without the trace has no cost per
    // event here.
    if (!run.settings.traceLifecycle)
    {
        return nullptr;
    }
    return make_shared<LifecycleTrace>(run.communicator->getLogger());
}

void
LifecycleTrace::RunBegun(const RunBegin& run)
{
    Trace(ConfigurationLine(run));
    // An empty URL means the launch serves no metrics, and no line is written.
    if (!run.metricsUrl.empty())
    {
        Trace("metrics at " + run.metricsUrl);
    }
}

void
LifecycleTrace::AdapterActive(const string& name, const Ice::ObjectAdapterPtr& adapter)
{
    // The published endpoints are those Ice puts in the adapter's proxies, which can differ from
    // the ones it listens on.
    const string published = Endpoints(adapter->getPublishedEndpoints());
    Trace("adapter " + name + " active, " +
          (published.empty() ? string("no published endpoints") : "published endpoints " + published));
}

void
LifecycleTrace::BusinessEnded(BusinessEnd how, const string&)
{
    // The text of a failure is not traced, only how the function ended; without a business
    // function there is no line.
    switch (how)
    {
    case BusinessEnd::None:
        break;
    case BusinessEnd::Returned:
        Trace("business function returned");
        break;
    case BusinessEnd::Failed:
        Trace("business function raised an exception");
        break;
    case BusinessEnd::EndedByShutdown:
        Trace("business function ended by the shutdown");
        break;
    }
}

void
LifecycleTrace::Ready(chrono::milliseconds sinceStart)
{
    Trace("ready " + to_string(sinceStart.count()) + " ms after Start");
}

void
LifecycleTrace::ShutdownRequested(ShutdownOrigin origin, const string&, bool)
{
    Trace(string("shutdown begins: ") + OriginName(origin));
}

void
LifecycleTrace::RunEnded(int status, RunClock::duration)
{
    Trace("run ended with status " + to_string(status));
}

void
LifecycleTrace::Trace(const string& line) const
{
    // Ice::Trace collects the text and hands it to the logger when it is destroyed, at the end of
    // this method, so each call makes one entry.
    Ice::Trace out(logger_, "Tavix");
    out << line;
}
