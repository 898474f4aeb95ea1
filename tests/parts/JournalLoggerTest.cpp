// The journal's logger on its own: the fields of each entry, its text in UTF-8, what it does
// when the journal does not take an entry, and when it takes the process logger's place.
// tests/ecosystem/systemd_test.py reads what a real journal makes of it.

#include "platform/JournalLogger.h"

#include "CaptureLogger.h"
#include "Child.h"
#include "Milestones.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std;
using namespace Tavix;
using namespace TavixTest;

namespace
{

mutex sentMutex;
vector<vector<string>> sent;

int
Capture(const vector<string>& fields)
{
    lock_guard<mutex> lock(sentMutex);
    sent.push_back(fields);
    return 0;
}

int
Refuse(const vector<string>&)
{
    return -ECONNREFUSED;
}

shared_ptr<const Platform::JournalMilestones>
Named()
{
    return make_shared<const Platform::JournalMilestones>(Platform::JournalMilestones{
        {Milestones::KernelStarted, "kernel-started"}, {Milestones::ResourcesReleased, "resources-released"}});
}

// fd 2 sent to a file of the test's for the scope's life, and the file's text.
class StderrToFile
{
public:
    explicit StderrToFile(const string& path) : path_(path), saved_(dup(STDERR_FILENO))
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrToFile() { Restore(); }
    void Restore()
    {
        if (saved_ >= 0)
        {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    string Text() const
    {
        ifstream in(path_);
        ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    const string path_;
    int saved_;
};

string
StreamOf(int fd)
{
    struct stat st;
    fstat(fd, &st);
    return to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           to_string(static_cast<unsigned long long>(st.st_ino));
}

}

TEST(JournalLogger, EachCallIsAnEntryWithItsPriorityAndFields)
{
    const Ice::LoggerPtr logger = new Platform::JournalLogger("hello_server", "", Named(), &Capture);
    const Ice::LoggerPtr prefixed = logger->cloneWithPrefix("IceBox");
    const struct
    {
        const char* what;
        function<void()> call;
        vector<string> fields;
    } cases[] = {
        {"a print",
         [&] { logger->print("listening"); },
         {"MESSAGE=listening", "PRIORITY=6", "SYSLOG_IDENTIFIER=hello_server"}},
        {"a warning",
         [&] { logger->warning("unknown property Tavix.ShutdownTimout"); },
         {"MESSAGE=unknown property Tavix.ShutdownTimout", "PRIORITY=4", "SYSLOG_IDENTIFIER=hello_server"}},
        {"an error",
         [&] { logger->error("business code raised\nstd::runtime_error: no"); },
         {"MESSAGE=business code raised\nstd::runtime_error: no", "PRIORITY=3", "SYSLOG_IDENTIFIER=hello_server"}},
        {"a trace",
         [&] { logger->trace("Network", "accepted tcp connection"); },
         {"MESSAGE=Network: accepted tcp connection", "PRIORITY=7", "SYSLOG_IDENTIFIER=hello_server",
          "TAVIX_CATEGORY=Network"}},
        // A category in GBK, as a host's own trace may be: a field in UTF-8 like the text.
        {"a trace in GBK",
         [&] { logger->trace("\xC4\xDA\xBA\xCB", "x"); },
         {"MESSAGE=\xe5\x86\x85\xe6\xa0\xb8: x", "PRIORITY=7", "SYSLOG_IDENTIFIER=hello_server",
          "TAVIX_CATEGORY=\xe5\x86\x85\xe6\xa0\xb8"}},
        // The milestones come in GBK and leave in UTF-8, marked.
        {"a milestone",
         [&] { logger->print(Milestones::KernelStarted); },
         {"MESSAGE=\xe5\x86\x85\xe6\xa0\xb8\xe5\x90\xaf\xe5\x8a\xa8\xe5\xae\x8c\xe6\xaf\x95", "PRIORITY=6",
          "SYSLOG_IDENTIFIER=hello_server", "TAVIX_MILESTONE=kernel-started"}},
        {"the last milestone",
         [&] { logger->print(Milestones::ResourcesReleased); },
         {"MESSAGE=\xe9\x87\x8a\xe6\x94\xbe\xe5\x86\x85\xe9\x83\xa8\xe8\xb5\x84\xe6\xba\x90\xe5\xae\x8c\xe6\xaf\x95",
          "PRIORITY=6", "SYSLOG_IDENTIFIER=hello_server", "TAVIX_MILESTONE=resources-released"}},
        // Text around a milestone is no milestone.
        {"a milestone's text inside another",
         [&] { logger->print(string("x ") + Milestones::KernelStarted); },
         {"MESSAGE=x \xe5\x86\x85\xe6\xa0\xb8\xe5\x90\xaf\xe5\x8a\xa8\xe5\xae\x8c\xe6\xaf\x95", "PRIORITY=6",
          "SYSLOG_IDENTIFIER=hello_server"}},
        {"a prefixed logger's warning",
         [&] { prefixed->warning("w"); },
         {"MESSAGE=IceBox: w", "PRIORITY=4", "SYSLOG_IDENTIFIER=hello_server"}},
    };
    for (const auto& c : cases)
    {
        sent.clear();
        c.call();
        ASSERT_EQ(1u, sent.size()) << c.what;
        EXPECT_EQ(c.fields, sent[0]) << c.what;
    }
    EXPECT_EQ("IceBox", prefixed->getPrefix());
    EXPECT_EQ("", logger->getPrefix());
}

TEST(JournalLogger, TheTextIsUtf8WhateverItCameIn)
{
    const struct
    {
        string in;
        string out;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"\xe5\x86\x85\xe6\xa0\xb8", "\xe5\x86\x85\xe6\xa0\xb8"}, // UTF-8 stays
        {"\xC4\xDA\xBA\xCB", "\xe5\x86\x85\xe6\xa0\xb8"},         // GBK is read as GBK
        {"a\xff"
         "b\xfe",
         "a\\xFFb\\xFE"},                     // neither: hex
        {"tab\tand\nline", "tab\tand\nline"}, // the journal keeps them
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.out, Platform::JournalText(c.in)) << c.in;
    }
}

// The journal gone or refusing: each entry still reaches stderr, with its priority in front,
// which the journal's stream would read, and the failure is said once.
TEST(JournalLogger, AnEntryTheJournalDoesNotTakeGoesToStderr)
{
    TempDir dir;
    StderrToFile err(dir.Path() + "/stderr");
    const Ice::LoggerPtr logger = new Platform::JournalLogger("h", "", Named(), &Refuse);
    logger->error("first\nsecond");
    logger->print(Milestones::KernelStarted);
    logger->trace("Tavix", "ready");
    err.Restore();
    const string text = err.Text();
    EXPECT_EQ("<4>Tavix: the journal did not take an entry (" + string(strerror(ECONNREFUSED)) +
                  "): this process's entries go to stderr as text\n"
                  "<3>first\n<3>second\n"
                  "<6>\xe5\x86\x85\xe6\xa0\xb8\xe5\x90\xaf\xe5\x8a\xa8\xe5\xae\x8c\xe6\xaf\x95\n"
                  "<7>Tavix: ready\n",
              text);
}

TEST(JournalLogger, StderrIsTheJournalOnlyWhenJournalStreamNamesIt)
{
    TempDir dir;
    StderrToFile err(dir.Path() + "/stderr");
    const struct
    {
        const char* what;
        string value; // empty: unset
        bool journal;
    } cases[] = {
        {"unset", "", false},
        {"stderr's own device and inode", StreamOf(STDERR_FILENO), true},
        {"another file's", StreamOf(open(dir.Write("other", "").c_str(), O_RDONLY)), false},
        {"stderr's with more after it", StreamOf(STDERR_FILENO) + "x", false},
        {"no inode", "12", false},
        {"not numbers", "a:b", false},
    };
    for (const auto& c : cases)
    {
        if (c.value.empty())
        {
            unsetenv("JOURNAL_STREAM");
        }
        else
        {
            setenv("JOURNAL_STREAM", c.value.c_str(), 1);
        }
        EXPECT_EQ(c.journal, Platform::StderrIsJournal()) << c.what;
    }
}

// Only Ice's own default logger makes way, and only for a stderr that is the journal.
TEST(JournalLogger, TakesThePlaceOfIcesDefaultLoggerOnly)
{
    TempDir dir;
    StderrToFile err(dir.Path() + "/stderr");
    const Platform::JournalMilestones none;

    setenv("JOURNAL_STREAM", "1:1", 1);
    Platform::UseJournal(none);
    EXPECT_FALSE(dynamic_cast<Platform::JournalLogger*>(Ice::getProcessLogger().get())) << "stderr elsewhere";

    setenv("JOURNAL_STREAM", StreamOf(STDERR_FILENO).c_str(), 1);
    const Ice::LoggerPtr host = new CaptureLogger;
    Ice::setProcessLogger(host);
    Platform::UseJournal(none);
    EXPECT_EQ(host, Ice::getProcessLogger()) << "the host's own";

    Ice::setProcessLogger(nullptr); // Ice makes its default again
    Platform::UseJournal(none);
    EXPECT_TRUE(dynamic_cast<Platform::JournalLogger*>(Ice::getProcessLogger().get())) << "Ice's default";
}
