//
// The table of the kernel's settings and the checks made against it.
//

#include "settings/Settings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <thread>

using namespace std;
using namespace Tavix;

namespace
{

enum class Kind
{
    Count,  // a whole number, 0 or more
    Signed, // a whole number, negative allowed
    Text,   // read as it stands: a list, an endpoint, a name
    Switch, // 1 (any positive number) or 0; unset or not a number: neither (-1)
};

struct Setting
{
    const char* name;
    Kind kind;
    int fallback; // for a number: the value when unset or not a number
    bool ice;     // Ice's own: Ice warns of a bad value, so the table does not warn again
};

// Every setting the library reads. A new one goes here, in docs/deploy.md and in the README.
// Ice's own settings that the kernel reads are here too, so that the kernel reads them as
// Ice does and never makes Ice warn a second time.
const Setting known[] = {
    {"Tavix.BusinessWait", Kind::Signed, 5, false}, // negative: no limit
    {"Tavix.Metrics.AllowFrom", Kind::Text, 0, false},
    {"Tavix.Metrics.CertFile", Kind::Text, 0, false},
    {"Tavix.Metrics.ClientCAFile", Kind::Text, 0, false},
    {"Tavix.Metrics.Endpoint", Kind::Text, 0, false},
    {"Tavix.Metrics.KeyFile", Kind::Text, 0, false},
    {"Tavix.Metrics.UsersFile", Kind::Text, 0, false},
    {"Tavix.ReadyAdapters", Kind::Text, 0, false},
    {"Tavix.Service", Kind::Switch, -1, false}, // Windows: run as a service
    {"Tavix.Service.Description", Kind::Text, 0, false},
    {"Tavix.Service.DisplayName", Kind::Text, 0, false},
    {"Tavix.Service.Install", Kind::Text, 0, false},
    {"Tavix.Service.StartType", Kind::Text, 0, false},
    {"Tavix.Service.Uninstall", Kind::Text, 0, false},
    {"Tavix.Service.UnitDir", Kind::Text, 0, false},
    {"Tavix.Service.WatchdogSec", Kind::Count, 0, false},
    {"Tavix.ShutdownTimeout", Kind::Count, 0, false},
    {"Tavix.StartTimeout", Kind::Count, 0, false},
    {"Tavix.Trace.Lifecycle", Kind::Count, 0, false},
    {"Tavix.Trace.SlowDispatch", Kind::Count, 0, false},
    {"Tavix.Warn.UnknownProperties", Kind::Count, 1, false},
    {"Ice.Nohup", Kind::Count, 0, true},
    {"Ice.PrintStackTraces", Kind::Count, 0, true},
    {"Ice.ThreadPool.Server.Size", Kind::Signed, 1, true},
    {"Ice.ThreadPool.Server.SizeMax", Kind::Signed, 0, true}, // unset: Size
};

const char* const prefix = "Tavix.";

const Setting*
Find(const string& name)
{
    for (const Setting& s : known)
    {
        if (name == s.name)
        {
            return &s;
        }
    }
    return nullptr;
}

// Reads a whole number as Ice does: all of the text, nothing after it.
bool
Parse(const string& text, int& value)
{
    istringstream in(text);
    int v;
    if (!(in >> v) || !in.eof())
    {
        return false;
    }
    value = v;
    return true;
}

string
Lower(string text)
{
    transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return text;
}

// Edits (insert, delete, substitute, swap two neighbours) from a to b, case ignored: a
// misspelling and a wrong case both find the name that was meant.
size_t
Distance(const string& a, const string& b)
{
    const string x = Lower(a);
    const string y = Lower(b);
    vector<vector<size_t>> d(x.size() + 1, vector<size_t>(y.size() + 1));
    for (size_t i = 0; i <= x.size(); ++i)
    {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= y.size(); ++j)
    {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= x.size(); ++i)
    {
        for (size_t j = 1; j <= y.size(); ++j)
        {
            const size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
            d[i][j] = min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
            {
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[x.size()][y.size()];
}

// The known name nearest to an unknown one, or null when none is near enough to be meant.
const char*
Nearest(const string& name)
{
    const size_t most = 3;
    const char* best = nullptr;
    size_t bestDistance = most + 1;
    for (const Setting& s : known)
    {
        if (s.ice)
        {
            continue;
        }
        const size_t d = Distance(name, s.name);
        if (d < bestDistance)
        {
            best = s.name;
            bestDistance = d;
        }
    }
    return best;
}

}

int
Settings::Number(const Ice::PropertiesPtr& properties, const string& name)
{
    const Setting* setting = Find(name);
    const int fallback = setting ? setting->fallback : 0;
    int value = fallback;
    const string text = properties->getProperty(name);
    if (text.empty() || !Parse(text, value))
    {
        return fallback;
    }
    if (setting && setting->kind == Kind::Switch)
    {
        return value > 0 ? 1 : 0;
    }
    return value < 0 && setting && setting->kind == Kind::Count ? 0 : value;
}

vector<string>
Settings::Problems(const Ice::PropertiesPtr& properties)
{
    vector<string> problems;
    const bool warnUnknown = Number(properties, "Tavix.Warn.UnknownProperties") > 0;
    // Every property, for those whose prefix is Tavix. in another case: Ice's prefix
    // lookup compares with the case.
    for (const auto& property : properties->getPropertiesForPrefix(""))
    {
        const string& name = property.first;
        const string& text = property.second;
        const Setting* setting = Find(name);
        if (setting && setting->ice)
        {
            continue;
        }
        if (Lower(name.substr(0, strlen(prefix))) != Lower(prefix))
        {
            continue;
        }
        if (!setting)
        {
            if (warnUnknown)
            {
                const char* nearest = Nearest(name);
                problems.push_back("unknown property " + name +
                                   (nearest ? string(" (did you mean ") + nearest + "?)" : ""));
            }
            continue;
        }
        if (setting->kind == Kind::Text)
        {
            continue;
        }
        int value = 0;
        const int number = Number(properties, name);
        const string used = setting->kind == Kind::Switch && number < 0 ? string("the default") : to_string(number);
        if (!Parse(text, value))
        {
            problems.push_back(name + "=" + text + " is not a whole number: using " + used);
        }
        else if (value < 0 && setting->kind == Kind::Count)
        {
            problems.push_back(name + "=" + text + " is negative: using " + used);
        }
    }
    return problems;
}

RunSettings
Settings::Read(const Ice::PropertiesPtr& properties)
{
    RunSettings s;
    s.businessWait = Number(properties, "Tavix.BusinessWait");
    MetricsSettings& metrics = s.metrics;
    metrics.endpoint = properties->getProperty("Tavix.Metrics.Endpoint");
    metrics.allowFrom = properties->getPropertyAsList("Tavix.Metrics.AllowFrom");
    metrics.certFile = properties->getProperty("Tavix.Metrics.CertFile");
    metrics.keyFile = properties->getProperty("Tavix.Metrics.KeyFile");
    metrics.clientCAFile = properties->getProperty("Tavix.Metrics.ClientCAFile");
    metrics.usersFile = properties->getProperty("Tavix.Metrics.UsersFile");
    s.readyAdapters = properties->getPropertyAsList("Tavix.ReadyAdapters");
    s.service = Number(properties, "Tavix.Service");
    s.shutdownTimeout = Number(properties, "Tavix.ShutdownTimeout");
    s.startTimeout = Number(properties, "Tavix.StartTimeout");
    s.traceLifecycle = Number(properties, "Tavix.Trace.Lifecycle") > 0;
    s.slowDispatchMs = Number(properties, "Tavix.Trace.SlowDispatch");
    s.nohup = Number(properties, "Ice.Nohup") > 0;
    s.printStackTraces = Number(properties, "Ice.PrintStackTraces") > 0;
    ServiceInstallSettings& install = s.serviceInstall;
    install.install = properties->getProperty("Tavix.Service.Install");
    install.uninstall = properties->getProperty("Tavix.Service.Uninstall");
    install.displayName = properties->getProperty("Tavix.Service.DisplayName");
    install.description = properties->getProperty("Tavix.Service.Description");
    install.startType = properties->getProperty("Tavix.Service.StartType");
    install.unitDir = properties->getProperty("Tavix.Service.UnitDir");
    install.watchdogSec = Number(properties, "Tavix.Service.WatchdogSec");
    // The pool's bounds as Ice's thread pool adjusts them (and warns of them): Size at least
    // 1; SizeMax -1 for one thread per processor, and at least Size.
    s.serverThreads = max(1, Number(properties, "Ice.ThreadPool.Server.Size"));
    const int sizeMax = Number(properties, "Ice.ThreadPool.Server.SizeMax");
    s.serverThreadsMax =
        max(s.serverThreads, sizeMax == -1 ? static_cast<int>(thread::hardware_concurrency()) : sizeMax);
    s.problems = Problems(properties);
    return s;
}

RunSettings
Settings::ForService(RunSettings settings)
{
    if (settings.startTimeout <= 0)
    {
        settings.startTimeout = serviceStartTimeout;
    }
    if (settings.shutdownTimeout <= 0)
    {
        settings.shutdownTimeout = serviceShutdownTimeout;
    }
    return settings;
}
