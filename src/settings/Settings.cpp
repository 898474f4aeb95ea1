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
    // An IPv4 address and a port. A bad one is no warning: it fails the start, with an error.
    Endpoint,
};

struct Setting
{
    const char* name;
    Kind kind;
    int fallback; // for a number: the value when unset or not a number
    bool ice;     // Ice's own: Ice warns of a bad value, so the table does not warn again
};

// Every setting the library reads. A new one goes here, its name in SettingName (Settings.h),
// and in docs/deploy.md's tables (SettingsTest checks both ways).
// Ice's own settings that the kernel reads are here too, so that the kernel reads them as
// Ice does and never makes Ice warn a second time.
const Setting known[] = {
    {SettingName::BusinessWait, Kind::Signed, 5, false}, // negative: no limit
    {SettingName::MetricsEndpoint, Kind::Endpoint, 0, false},
    {SettingName::ReadyAdapters, Kind::Text, 0, false},
    {SettingName::Service, Kind::Switch, -1, false}, // Windows: run as a service
    {SettingName::ServiceDescription, Kind::Text, 0, false},
    {SettingName::ServiceDisplayName, Kind::Text, 0, false},
    {SettingName::ServiceInstall, Kind::Text, 0, false},
    {SettingName::ServiceStartType, Kind::Text, 0, false},
    {SettingName::ServiceUninstall, Kind::Text, 0, false},
    {SettingName::ServiceUnitDir, Kind::Text, 0, false},
    {SettingName::ServiceWatchdogSec, Kind::Count, 0, false},
    {SettingName::ShutdownTimeout, Kind::Count, 0, false},
    {SettingName::StartTimeout, Kind::Count, 0, false},
    {SettingName::TraceLifecycle, Kind::Count, 0, false},
    {SettingName::TraceSlowDispatch, Kind::Count, 0, false},
    {SettingName::WarnUnknownProperties, Kind::Count, 1, false},
    {SettingName::IceConfig, Kind::Text, 0, true},
    {SettingName::IceLogFile, Kind::Text, 0, true},
    {SettingName::IceNohup, Kind::Count, 0, true},
    {SettingName::IcePrintStackTraces, Kind::Count, 0, true},
    {SettingName::IceServerThreads, Kind::Signed, 1, true},
    {SettingName::IceServerThreadsMax, Kind::Signed, 0, true}, // unset: Size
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

// Up to three digits, without a leading zero, at most 255; the next position after them.
bool
Octet(const string& text, size_t& at, uint32_t& value)
{
    const size_t begin = at;
    value = 0;
    while (at < text.size() && at - begin < 3 && isdigit(static_cast<unsigned char>(text[at])))
    {
        value = value * 10 + static_cast<uint32_t>(text[at] - '0');
        ++at;
    }
    const bool leadingZero = at - begin > 1 && text[begin] == '0';
    return at > begin && !leadingZero && value <= 255;
}

// Four octets separated by dots, and nothing else, as inet_pton reads an IPv4 address.
bool
ParseAddress(const string& text, uint32_t& address)
{
    size_t at = 0;
    address = 0;
    for (int i = 0; i < 4; ++i)
    {
        uint32_t octet;
        if ((i > 0 && (at >= text.size() || text[at++] != '.')) || !Octet(text, at, octet))
        {
            return false;
        }
        address = address << 8 | octet;
    }
    return at == text.size();
}

// One to five digits, at most 65535.
bool
ParsePort(const string& text, int& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != string::npos)
    {
        return false;
    }
    long value = 0;
    for (const char c : text)
    {
        value = value * 10 + (c - '0');
    }
    port = static_cast<int>(value);
    return value <= 65535;
}

MetricsSettings
ParseMetrics(const string& endpoint)
{
    MetricsSettings m;
    m.endpoint = endpoint;
    if (endpoint.empty())
    {
        return m;
    }
    const size_t colon = endpoint.rfind(':');
    m.host = endpoint.substr(0, colon);
    m.valid = colon != string::npos && ParseAddress(m.host, m.address) && ParsePort(endpoint.substr(colon + 1), m.port);
    if (!m.valid)
    {
        m = MetricsSettings();
        m.endpoint = endpoint;
        m.problem = string(SettingName::MetricsEndpoint) + "=" + endpoint +
                    " is not an IPv4 address and port (such as 127.0.0.1:9464)";
    }
    return m;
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
    const bool warnUnknown = Number(properties, SettingName::WarnUnknownProperties) > 0;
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
        if (setting->kind == Kind::Text || setting->kind == Kind::Endpoint)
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

void
Settings::WarnOfProblems(const RunSettings& settings, const Ice::LoggerPtr& logger)
{
    for (const string& problem : settings.problems)
    {
        Ice::Warning out(logger);
        out << problem;
    }
}

vector<Settings::Known>
Settings::Table()
{
    vector<Known> table;
    for (const Setting& s : known)
    {
        const bool number = s.kind == Kind::Count || s.kind == Kind::Signed;
        table.push_back(Known{s.name, s.ice, number ? to_string(s.fallback) : string()});
    }
    return table;
}

RunSettings
Settings::Read(const Ice::PropertiesPtr& properties)
{
    RunSettings s;
    s.businessWait = Number(properties, SettingName::BusinessWait);
    s.metrics = ParseMetrics(properties->getProperty(SettingName::MetricsEndpoint));
    s.readyAdapters = properties->getPropertyAsList(SettingName::ReadyAdapters);
    s.service = Number(properties, SettingName::Service);
    s.shutdownTimeout = Number(properties, SettingName::ShutdownTimeout);
    s.startTimeout = Number(properties, SettingName::StartTimeout);
    s.traceLifecycle = Number(properties, SettingName::TraceLifecycle) > 0;
    s.slowDispatchMs = Number(properties, SettingName::TraceSlowDispatch);
    s.nohup = Number(properties, SettingName::IceNohup) > 0;
    s.printStackTraces = Number(properties, SettingName::IcePrintStackTraces) > 0;
    s.logFile = properties->getProperty(SettingName::IceLogFile);
    // As Ice lists them once it has loaded them: separated by commas; "1" is a --Ice.Config
    // without a value, which loaded nothing.
    const string configFiles = properties->getProperty(SettingName::IceConfig);
    if (configFiles != "1")
    {
        istringstream in(configFiles);
        for (string file; getline(in, file, ',');)
        {
            if (!file.empty())
            {
                s.configFiles.push_back(file);
            }
        }
    }
    ServiceInstallSettings& install = s.serviceInstall;
    install.install = properties->getProperty(SettingName::ServiceInstall);
    install.uninstall = properties->getProperty(SettingName::ServiceUninstall);
    install.displayName = properties->getProperty(SettingName::ServiceDisplayName);
    install.description = properties->getProperty(SettingName::ServiceDescription);
    install.startType = properties->getProperty(SettingName::ServiceStartType);
    install.unitDir = properties->getProperty(SettingName::ServiceUnitDir);
    install.watchdogSec = Number(properties, SettingName::ServiceWatchdogSec);
    // The pool's bounds as Ice's thread pool adjusts them (and warns of them): Size at least
    // 1; SizeMax -1 for one thread per processor, and at least Size.
    s.serverThreads = max(1, Number(properties, SettingName::IceServerThreads));
    const int sizeMax = Number(properties, SettingName::IceServerThreadsMax);
    s.serverThreadsMax =
        max(s.serverThreads, sizeMax == -1 ? static_cast<int>(thread::hardware_concurrency()) : sizeMax);
    s.problems = Problems(properties);
    return s;
}
