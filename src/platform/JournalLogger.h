//
// systemd's journal as an Ice logger: what a process whose stderr is the journal logs through,
// so that each entry has its priority and the fields operators filter on, and its text is
// UTF-8 (the journal keeps any other bytes as a blob that journalctl does not show).
//

#ifndef TAVIX_PLATFORM_JOURNAL_LOGGER_H
#define TAVIX_PLATFORM_JOURNAL_LOGGER_H

#include <Ice/Ice.h>

#include <memory>
#include <string>
#include <vector>

namespace Tavix
{
namespace Platform
{

// One of the kernel's milestones: its text as the kernel logs it (GBK bytes) and the value of
// the TAVIX_MILESTONE field that marks its entries.
struct JournalMilestone
{
    std::string text;
    std::string name;
};
typedef std::vector<JournalMilestone> JournalMilestones;

// When stderr is the journal (JOURNAL_STREAM, which systemd sets for a service whose output
// goes there, names the device and inode of stderr itself) and the process logger is still
// Ice's own, a JournalLogger becomes the process logger, and with it the communicator's unless
// Ice.LogFile, Ice.UseSyslog or Ice.UseSystemdJournal chooses another. Nothing otherwise: a
// console run, stderr sent elsewhere and a host's own logger stay as they are. Built without
// libsystemd, nothing.
void UseJournal(const JournalMilestones& milestones);

// True when stderr is the journal's stream, as above.
bool StderrIsJournal();

// syslog's priorities, as the journal's PRIORITY field gives them.
enum JournalPriority
{
    JournalError = 3,
    JournalWarning = 4,
    JournalInfo = 6,
    JournalDebug = 7,
};

// A text as the journal is given it: UTF-8 as it is; else read as GBK, the milestones'
// encoding, when all of it is GBK; else each byte that is not part of UTF-8 as \xNN.
std::string JournalText(const std::string& text);

// One entry as its fields, "NAME=value" each: MESSAGE (the prefix, when there is one, then the
// text, as JournalText gives it), PRIORITY, SYSLOG_IDENTIFIER, and TAVIX_CATEGORY for a trace
// (category not empty) or TAVIX_MILESTONE for a text that is one of milestones.
std::vector<std::string> JournalFields(JournalPriority priority, const std::string& identifier,
                                       const std::string& prefix, const std::string& category, const std::string& text,
                                       const JournalMilestones& milestones);

// Hands one entry's fields to the journal: 0, or a negative errno (sd_journal_sendv's).
typedef int (*JournalSend)(const std::vector<std::string>& fields);
int SendToJournal(const std::vector<std::string>& fields);

// Errors at err, warnings at warning, prints at info and traces at debug, with the message
// alone: the journal keeps the time and the process. An entry the journal does not take goes
// to stderr as a line with its priority in front ("<4>..."), which the journal's stream reads,
// and the first such failure is said there once.
class JournalLogger : public Ice::Logger
{
public:
    JournalLogger(const std::string& identifier, const std::string& prefix,
                  std::shared_ptr<const JournalMilestones> milestones, JournalSend send = &SendToJournal);

    virtual void print(const std::string& message);
    virtual void trace(const std::string& category, const std::string& message);
    virtual void warning(const std::string& message);
    virtual void error(const std::string& message);
    virtual std::string getPrefix();
    virtual Ice::LoggerPtr cloneWithPrefix(const std::string& prefix);

private:
    void Log(JournalPriority priority, const std::string& category, const std::string& message);

    const std::string identifier_;
    const std::string prefix_;
    const std::shared_ptr<const JournalMilestones> milestones_;
    const JournalSend send_;
};

}
}

#endif
