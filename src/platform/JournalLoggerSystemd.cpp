//
// The journal through libsystemd's native protocol (sd_journal_sendv).
//

#include "platform/JournalLogger.h"

#include "platform/DefaultLogger.h"
#include "support/Utf8.h"

#include <Ice/IconvStringConverter.h>

#include <systemd/sd-journal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

using namespace std;
using namespace Tavix;

namespace
{

// The first entry the journal did not take is said once, on stderr.
atomic<bool> failureSaid{false};

// write may take only part of the text or be interrupted by a signal, so this goes on from the
// bytes already taken until all are out.
void
WriteToStderr(const string& text)
{
    for (size_t done = 0; done < text.size();)
    {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return; // stderr itself is gone: there is nowhere left to say anything
        }
        done += static_cast<size_t>(n);
    }
}

// Each line with the priority in front, as the journal's stream reads it (SyslogLevelPrefix=).
string
PrefixedLines(Platform::JournalPriority priority, const string& text)
{
    const string mark = "<" + to_string(static_cast<int>(priority)) + ">";
    string out = mark;
    for (const char c : text)
    {
        out += c;
        if (c == '\n')
        {
            out += mark;
        }
    }
    return out + "\n";
}

// An empty result stands for "not GBK", which JournalText tests for. The converter is built on
// first use and then kept for later calls.
string
FromGbk(const string& text)
{
    static const IceUtil::StringConverterPtr gbk = Ice::createIconvStringConverter<char>("GBK");
    try
    {
        return IceUtil::nativeToUTF8(text, gbk);
    }
    catch (const IceUtil::IllegalConversionException&)
    {
        return "";
    }
}

}

bool
Platform::StderrIsJournal()
{
    const char* const stream = getenv("JOURNAL_STREAM");
    if (!stream || !*stream)
    {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char rest = 0;
    // The trailing %c catches leftovers: "8:1234" fills two values and passes, "8:1234x" fills
    // three and is refused.
    if (sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2)
    {
        return false;
    }
    struct stat st;
    // The variable is inherited by child processes, even one whose stderr was redirected, so its
    // presence alone proves nothing. Both numbers are compared because an inode is unique only
    // within its device.
    return fstat(STDERR_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

void
Platform::UseJournal(const JournalMilestones& milestones)
{
    if (!StderrIsJournal() || !IsIcesDefaultLogger(Ice::getProcessLogger()))
    {
        return;
    }
    // The logger gets its own copy of the milestones, so the caller's list need not outlive this
    // call.
    Ice::setProcessLogger(
        new JournalLogger(program_invocation_short_name, "", make_shared<const JournalMilestones>(milestones)));
}

string
Platform::JournalText(const string& text)
{
    // UTF-8 is tested first because many of its sequences would also convert as GBK, into the
    // wrong characters.
    if (IsUtf8(text))
    {
        return text;
    }
    const string converted = FromGbk(text);
    if (!converted.empty())
    {
        return converted;
    }
    string out;
    for (size_t i = 0; i < text.size();)
    {
        const size_t length = Utf8Length(text, i);
        if (length)
        {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // Four characters and the terminator. The cast to unsigned char keeps a byte such as 0xFF
        // from being sign-extended: "a", 0xFF, "b" comes out as a\xFFb.
        char hex[5];
        snprintf(hex, sizeof(hex), "\\x%02X", static_cast<unsigned char>(text[i]));
        out += hex;
        ++i;
    }
    return out;
}

vector<string>
Platform::JournalFields(JournalPriority priority, const string& identifier, const string& prefix,
                        const string& category, const string& text, const JournalMilestones& milestones)
{
    vector<string> fields;
    // MESSAGE has to stay the first field: Log takes fields[0] as the text for stderr when the
    // send fails.
    fields.push_back("MESSAGE=" + JournalText(prefix.empty() ? text : prefix + ": " + text));
    fields.push_back("PRIORITY=" + to_string(static_cast<int>(priority)));
    fields.push_back("SYSLOG_IDENTIFIER=" + identifier);
    if (!category.empty())
    {
        fields.push_back("TAVIX_CATEGORY=" + JournalText(category));
    }
    for (const JournalMilestone& milestone : milestones)
    {
        // Compares the bytes as logged, before any conversion and without the prefix, since
        // milestones are kept in the kernel's encoding. The whole text must match, and the first
        // match wins.
        if (text == milestone.text)
        {
            fields.push_back("TAVIX_MILESTONE=" + milestone.name);
            break;
        }
    }
    return fields;
}

int
Platform::SendToJournal(const vector<string>& fields)
{
    // The iovecs point into the strings of fields without copying, so fields must stay unchanged
    // until the send returns. Lengths are passed explicitly, so a newline inside a value does not
    // end it.
    vector<struct iovec> parts(fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
    {
        parts[i].iov_base = const_cast<char*>(fields[i].data());
        parts[i].iov_len = fields[i].size();
    }
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

Platform::JournalLogger::JournalLogger(const string& identifier, const string& prefix,
                                       shared_ptr<const JournalMilestones> milestones, JournalSend send) :
    identifier_(identifier),
    prefix_(prefix),
    milestones_(std::move(milestones)),
    send_(send)
{
}

void
Platform::JournalLogger::print(const string& message)
{
    Log(JournalInfo, "", message);
}

void
Platform::JournalLogger::trace(const string& category, const string& message)
{
    // The category leads the text as in Ice's own lines, and is a field of its own to filter on.
    Log(JournalDebug, category, category + ": " + message);
}

void
Platform::JournalLogger::warning(const string& message)
{
    Log(JournalWarning, "", message);
}

void
Platform::JournalLogger::error(const string& message)
{
    Log(JournalError, "", message);
}

string
Platform::JournalLogger::getPrefix()
{
    return prefix_;
}

// The new prefix replaces the old one rather than adding to it. The milestones are shared with the
// clone, not copied.
Ice::LoggerPtr
Platform::JournalLogger::cloneWithPrefix(const string& prefix)
{
    return new JournalLogger(identifier_, prefix, milestones_, send_);
}

void
Platform::JournalLogger::Log(JournalPriority priority, const string& category, const string& message)
{
    const vector<string> fields = JournalFields(priority, identifier_, prefix_, category, message, *milestones_);
    // Each entry is offered to the journal first, even after earlier failures, so one refusal does
    // not switch the logger to stderr for good.
    const int result = send_(fields);
    if (result >= 0)
    {
        return;
    }
    // exchange lets just one thread see false, so the notice appears once per process even when
    // several loggers fail together.
    if (!failureSaid.exchange(true))
    {
        WriteToStderr(PrefixedLines(JournalWarning, "Tavix: the journal did not take an entry (" +
                                                        string(strerror(-result)) +
                                                        "): this process's entries go to stderr as text"));
    }
    // Only the priority and the message survive on this path; the other fields are dropped. A
    // warning "x" with prefix "P" is written as "<4>P: x", and each further line of a longer
    // message gets its own mark.
    WriteToStderr(PrefixedLines(priority, fields[0].substr(strlen("MESSAGE="))));
}
