//
// The process figures, from /proc/self/stat, /proc/stat, /proc/self/fd and the fd limit.
//

#include "metrics/ProcessMetrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace std;
using namespace Tavix;
using namespace prometheus;

namespace
{

// Builds the process's figures afresh at each Collect from what the kernel reports, keeping
// nothing between calls. The helpers signal a source they cannot read by false or -1, and Collect
// leaves out the figures that rest on it and goes on with the others. CPU, memory and start time
// share one read of /proc/self/stat; the start time needs the boot time as well. Each figure
// becomes a family with one sample and no labels.
MetricFamily
Figure(const char* name, const char* help, MetricType type, double value)
{
    MetricFamily family;
    family.name = name;
    family.help = help;
    family.type = type;
    ClientMetric metric;
    if (type == MetricType::Counter)
    {
        metric.counter.value = value;
    }
    else
    {
        metric.gauge.value = value;
    }
    family.metric.push_back(metric);
    return family;
}

// The fields of /proc/self/stat from the third (state) on: the second, the command in
// parentheses, may hold spaces and parentheses itself.
bool
StatFields(vector<string>& fields)
{
    ifstream file("/proc/self/stat");
    string text;
    if (!getline(file, text))
    {
        return false;
    }
    // The last parenthesis ends the command, whatever it holds: in "7 (a) b) S 1" the fields start
    // at S.
    const size_t end = text.rfind(')');
    if (end == string::npos)
    {
        return false;
    }
    istringstream rest(text.substr(end + 1));
    for (string field; rest >> field;)
    {
        fields.push_back(field);
    }
    // Field 24 is the last one Collect reads, at index 24 - 3 = 21, so 22 fields must be there
    // before it indexes them.
    return fields.size() >= 22;
}

// The boot time in seconds since the epoch, or -1.
double
BootTime()
{
    ifstream file("/proc/stat");
    for (string line; getline(file, line);)
    {
        if (line.compare(0, 6, "btime ") == 0)
        {
            return stod(line.substr(6));
        }
    }
    return -1;
}

// The open file descriptors, the one this count reads with left out; -1 without /proc.
double
OpenFds()
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
    {
        return -1;
    }
    // Opening the directory takes a descriptor, which is listed with the others; its number is
    // kept to skip that entry.
    const string own = to_string(dirfd(dir));
    double count = 0;
    while (const dirent* entry = readdir(dir))
    {
        const string name = entry->d_name;
        if (name != "." && name != ".." && name != own)
        {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

}

vector<MetricFamily>
ProcessMetrics::Collect() const
{
    vector<MetricFamily> families;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    vector<string> stat;
    // The tick rate divides below, so a sysconf failure (-1) drops these figures too.
    if (StatFields(stat) && ticks > 0)
    {
        // Numbered as in proc(5): field n is stat[n - 3].
        const double cpu = (stod(stat[14 - 3]) + stod(stat[15 - 3])) / ticks;
        // Fields 14 and 15 are user and system time in clock ticks: 1500 and 500 at 100 ticks a
        // second make 20 seconds.
        families.push_back(Figure("process_cpu_seconds_total", "User and system CPU time of the process in seconds",
                                  MetricType::Counter, cpu));
        families.push_back(Figure("process_virtual_memory_bytes", "Virtual memory size in bytes", MetricType::Gauge,
                                  stod(stat[23 - 3])));
        // Field 24 counts pages, not bytes: 1000 pages of 4096 bytes are 4096000.
        families.push_back(Figure("process_resident_memory_bytes", "Resident memory size in bytes", MetricType::Gauge,
                                  stod(stat[24 - 3]) * static_cast<double>(sysconf(_SC_PAGESIZE))));
        const double boot = BootTime();
        if (boot >= 0)
        {
            // Field 22 is the start in ticks after boot: 360000 at 100 a second puts it 3600
            // seconds after the boot time.
            families.push_back(Figure("process_start_time_seconds",
                                      "Start time of the process since the Unix epoch in seconds", MetricType::Gauge,
                                      boot + stod(stat[22 - 3]) / ticks));
        }
    }
    const double open = OpenFds();
    if (open >= 0)
    {
        families.push_back(Figure("process_open_fds", "Number of open file descriptors", MetricType::Gauge, open));
    }
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
    {
        // The soft limit, the one that applies to the process; no limit is shown as -1.
        families.push_back(Figure("process_max_fds", "Maximum number of open file descriptors", MetricType::Gauge,
                                  limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<double>(limit.rlim_cur)));
    }
    return families;
}
