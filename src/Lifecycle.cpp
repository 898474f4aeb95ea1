//
// The run's trace lines, its notifications to the service manager, the watchdog and the
// bound on a shutdown.
//

#include "Lifecycle.h"

#include "platform/Notify.h"

#include <cstdlib>
#include <sstream>

using namespace std;
using namespace Tavix;

namespace
{

const char* const category = "Tavix";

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
// --Ice.Config (or ICE_CONFIG), which Ice lists in Ice.Config.
string
ConfigurationLine(const string& configFile, const Ice::PropertiesPtr& properties)
{
    vector<string> files;
    if (!configFile.empty())
    {
        files.push_back(configFile);
    }
    const string more = properties->getProperty("Ice.Config");
    if (!more.empty() && more != "1")
    {
        istringstream in(more);
        for (string file; getline(in, file, ',');)
        {
            if (!file.empty())
            {
                files.push_back(file);
            }
        }
    }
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

Lifecycle::~Lifecycle()
{
    // LaunchEnded has joined them, unless the launch was cut short by an exception.
    StopThreads();
}

void
Lifecycle::Begin(const Ice::CommunicatorPtr& communicator, const string& configFile, Clock::time_point started)
{
    const Ice::PropertiesPtr properties = communicator->getProperties();
    unique_lock<mutex> lock(mutex_);
    begun_ = true;
    ready_ = false;
    stopping_ = false;
    ended_ = false;
    origin_.clear();
    businessFailure_.clear();
    pingTarget_ = 0;
    started_ = started;
    logger_ = communicator->getLogger();
    trace_ = properties->getPropertyAsInt("Tavix.Trace.Lifecycle") > 0;
    notify_ = Platform::NotifyWanted();
    const Ice::StringSeq names = properties->getPropertyAsList("Tavix.ReadyAdapters");
    adaptersToWaitFor_ = set<string>(names.begin(), names.end());
    waitForAdapters_ = !adaptersToWaitFor_.empty();
    shutdownTimeout_ = properties->getPropertyAsInt("Tavix.ShutdownTimeout");
    watchdogInterval_ = notify_ ? chrono::microseconds(Platform::WatchdogInterval()) : chrono::microseconds(0);

    if (trace_)
    {
        Trace(ConfigurationLine(configFile, properties));
    }
    // The threads start here, on the kernel's thread, so they inherit its blocked signals.
    if (shutdownTimeout_ > 0)
    {
        shutdownWatch_ = thread(&Lifecycle::WatchShutdown, this);
    }
    if (watchdogInterval_.count() > 0)
    {
        dispatchWatch_ = thread(&Lifecycle::WatchDispatch, this);
    }
}

void
Lifecycle::AdapterActive(const string& name, const Ice::ObjectAdapterPtr& adapter)
{
    unique_lock<mutex> lock(mutex_);
    if (!begun_ || ended_)
    {
        return;
    }
    if (trace_)
    {
        const string published = Endpoints(adapter->getPublishedEndpoints());
        Trace("adapter " + name + " active, " +
              (published.empty() ? string("no published endpoints") : "published endpoints " + published));
    }
    if (watchdogInterval_.count() > 0 && !pingTarget_)
    {
        // The watchdog's ping goes over the network to one of the server's own TCP
        // endpoints, so that it is dispatched by the server thread pool like any client's.
        Ice::EndpointSeq tcp;
        for (const Ice::EndpointPtr& e : adapter->getEndpoints())
        {
            if (e->getInfo()->type() == Ice::TCPEndpointType)
            {
                tcp.push_back(e);
            }
        }
        if (!tcp.empty())
        {
            Ice::Identity id;
            id.name = "watchdog";
            id.category = "Tavix";
            pingTarget_ = adapter->createDirectProxy(id)->ice_endpoints(tcp)->ice_collocationOptimized(false);
        }
    }
    if (waitForAdapters_ && adaptersToWaitFor_.erase(name) && adaptersToWaitFor_.empty())
    {
        BecomeReady(lock);
    }
}

void
Lifecycle::NoBusinessCode()
{
    unique_lock<mutex> lock(mutex_);
    if (begun_ && !waitForAdapters_)
    {
        BecomeReady(lock);
    }
}

void
Lifecycle::BusinessReturned()
{
    unique_lock<mutex> lock(mutex_);
    if (begun_ && !ended_ && trace_)
    {
        Trace("business function returned");
    }
    if (begun_ && !waitForAdapters_)
    {
        BecomeReady(lock);
    }
}

void
Lifecycle::BusinessFailed(const string& why)
{
    lock_guard<mutex> lock(mutex_);
    if (!begun_ || ended_)
    {
        return;
    }
    businessFailure_ = OneLine(why);
    if (trace_)
    {
        Trace("business function raised an exception");
    }
    if (notify_)
    {
        Platform::Notify("STATUS=" + businessFailure_);
    }
}

void
Lifecycle::BusinessEndedByShutdown()
{
    lock_guard<mutex> lock(mutex_);
    if (begun_ && !ended_ && trace_)
    {
        Trace("business function ended by the shutdown");
    }
}

void
Lifecycle::BecomeReady(unique_lock<mutex>&)
{
    // Once per run, and never once the shutdown has begun: a server on its way down is not
    // ready, whatever returns then.
    if (ready_ || stopping_ || ended_)
    {
        return;
    }
    ready_ = true;
    if (trace_)
    {
        const auto ms = chrono::duration_cast<chrono::milliseconds>(Clock::now() - started_).count();
        Trace("ready " + to_string(ms) + " ms after Start");
    }
    if (notify_)
    {
        Platform::Notify("READY=1\nSTATUS=serving");
    }
    changed_.notify_all();
}

void
Lifecycle::ShutdownRequested(const char* origin)
{
    {
        lock_guard<mutex> lock(mutex_);
        if (!begun_ || stopping_ || ended_)
        {
            return;
        }
        stopping_ = true;
        requestedAt_ = Clock::now();
        origin_ = origin;
        if (trace_)
        {
            Trace(string("shutdown begins: ") + origin);
        }
        if (notify_)
        {
            const string why = businessFailure_.empty() ? origin_ : businessFailure_;
            Platform::Notify(string("STOPPING=1\nSTATUS=shutting down") + (ready_ ? "" : " before ready") + ": " + why);
        }
    }
    changed_.notify_all();
}

void
Lifecycle::RunEnded(int status)
{
    lock_guard<mutex> lock(mutex_);
    if (begun_ && trace_)
    {
        Trace("run ended with status " + to_string(status));
    }
}

void
Lifecycle::LaunchEnded(int status)
{
    {
        lock_guard<mutex> lock(mutex_);
        if (!ready_ && !stopping_ && status != EXIT_SUCCESS && Platform::NotifyWanted())
        {
            // Ice's runner failed (a missing configuration file, a communicator that did not
            // come up), or the run was left by an exception: Ice has logged the cause.
            Platform::Notify("STATUS=start-up failed with status " + to_string(status) + ", see the log");
        }
    }
    StopThreads();
    lock_guard<mutex> lock(mutex_);
    begun_ = false;
    logger_ = 0;
    pingTarget_ = 0;
}

void
Lifecycle::StopThreads()
{
    {
        lock_guard<mutex> lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
    if (shutdownWatch_.joinable())
    {
        shutdownWatch_.join();
    }
    if (dispatchWatch_.joinable())
    {
        dispatchWatch_.join();
    }
}

void
Lifecycle::Trace(const string& line) const
{
    Ice::Trace out(logger_, category);
    out << line;
}

void
Lifecycle::WatchShutdown()
{
    unique_lock<mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || ended_; });
    const Clock::time_point deadline = requestedAt_ + chrono::seconds(shutdownTimeout_);
    if (ended_ || changed_.wait_until(lock, deadline, [this] { return ended_; }))
    {
        return;
    }
    // A dispatch that does not return holds up Ice's shutdown for as long as it runs; the
    // operator asked for an end within the bound. Nothing is flushed or destroyed: a thread
    // that is stuck may hold what that would need.
    {
        Ice::Error out(logger_);
        out << "the run has not ended " << shutdownTimeout_ << " s after its shutdown began (" << origin_
            << "), the limit set by Tavix.ShutdownTimeout: ending the process with status 1";
    }
    std::_Exit(EXIT_FAILURE);
}

void
Lifecycle::WatchDispatch()
{
    // WATCHDOG=1 every half interval, each one earned by a ping that the server thread pool
    // answered within that half. A server whose dispatch threads are all stuck sends none
    // and is restarted by the service manager.
    const auto period = chrono::duration_cast<chrono::milliseconds>(watchdogInterval_ / 2);
    const int timeout = static_cast<int>(max<chrono::milliseconds::rep>(period.count(), 1));
    bool missed = false;
    unique_lock<mutex> lock(mutex_);
    while (!stopping_ && !ended_)
    {
        const Clock::time_point next = Clock::now() + period;
        Ice::ObjectPrx target = pingTarget_;
        if (target)
        {
            lock.unlock();
            bool alive = false;
            try
            {
                target->ice_invocationTimeout(timeout)->ice_ping();
                alive = true;
            }
            catch (const Ice::RequestFailedException&)
            {
                alive = true; // dispatched and answered, which is all the watchdog asks
            }
            catch (const Ice::Exception&)
            {
            }
            lock.lock();
            if (stopping_ || ended_)
            {
                break;
            }
            if (alive)
            {
                Platform::Notify("WATCHDOG=1");
                missed = false;
            }
            else if (!missed)
            {
                missed = true;
                Ice::Warning out(logger_);
                out << "the server thread pool did not answer the watchdog's ping within " << timeout
                    << " ms: no WATCHDOG=1 until it does";
            }
        }
        changed_.wait_until(lock, next, [this] { return stopping_ || ended_; });
    }
}
