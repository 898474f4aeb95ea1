// The one path for failures that have nobody to go back to: at most one line a second on the
// process logger, and none lost: the next line shown counts those held back meanwhile.

#include "CaptureLogger.h"
#include "support/Failures.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace std;
using namespace TavixTest;

namespace
{

TEST(Failures, AtMostOneLineASecondAndTheNextCountsThoseHeldBack)
{
    const CaptureLoggerPtr logger = InstallCaptureLogger();
    const auto began = chrono::steady_clock::now();
    // Two bursts of some 200 ms, each past a second after the line before: its first failure
    // is shown, the others are held back.
    const int burst = 50;
    const int bursts = 2;
    for (int b = 0; b < bursts; ++b)
    {
        for (int i = 0; i < burst; ++i)
        {
            Tavix::ReportFailure("failure " + to_string(b * burst + i));
            this_thread::sleep_for(chrono::milliseconds(4));
        }
        this_thread::sleep_for(chrono::milliseconds(1100));
    }
    Tavix::ReportFailure("the last failure");
    const auto took = chrono::steady_clock::now() - began;

    vector<string> lines;
    for (const LogEntry& e : logger->Entries())
    {
        EXPECT_EQ(LogEntry::Error, e.kind) << e.text;
        lines.push_back(e.text);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("failure 0", lines.front());
    EXPECT_LE(lines.size(), static_cast<size_t>(1 + chrono::duration_cast<chrono::seconds>(took).count()));
    EXPECT_EQ(0u, lines.back().find("the last failure (and ")) << lines.back();

    // Every failure is a line or counted in one.
    const regex held(R"((failure [0-9]+|the last failure)(?: \(and ([0-9]+) earlier failures? not shown\))?)");
    int accounted = 0;
    for (const string& line : lines)
    {
        smatch m;
        ASSERT_TRUE(regex_match(line, m, held)) << line;
        accounted += 1 + (m[2].matched ? stoi(m[2]) : 0);
    }
    EXPECT_EQ(bursts * burst + 1, accounted);
}

}
