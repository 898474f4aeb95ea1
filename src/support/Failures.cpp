//
// Failures reported at most once a second.
//

#include "support/Failures.h"

#include <Ice/Ice.h>

#include <chrono>
#include <cstdio>
#include <mutex>

using namespace std;

namespace
{

mutex reportMutex;
chrono::steady_clock::time_point lastReport;
// Needed because lastReport starts at the clock's epoch, which may be less than a second ago.
bool reported = false;
unsigned long heldBack = 0;

}

void
Tavix::ReportFailure(const string& what)
{
    unsigned long held;
    {
        lock_guard<mutex> lock(reportMutex);
        const auto now = chrono::steady_clock::now();
        if (reported && now - lastReport < chrono::seconds(1))
        {
            // lastReport stays put, so a steady stream of failures still gets its line once a
            // second has passed.
            ++heldBack;
            return;
        }
        reported = true;
        lastReport = now;
        // Failures at 0, 0.3, 0.6 and 1.2 seconds give two lines, the second counting 2 held back.
        held = heldBack;
        heldBack = 0;
    }
    string line = what;
    if (held > 0)
    {
        line += " (and " + to_string(held) + " earlier failure" + (held == 1 ? "" : "s") + " not shown)";
    }
    try
    {
        Ice::getProcessLogger()->error(line);
    }
    catch (...)
    {
        // The logger itself failed: stderr is the last place left.
        fprintf(stderr, "Tavix: %s\n", line.c_str());
    }
}
