//
// Linux: getppid(), which names another process once this one has been handed to a new parent,
// read once a second and at once when a pidfd of the parent (Linux 5.3 and later) says it has
// ended.
//
// Not PR_SET_PDEATHSIG: its signal follows the thread that forked this process, not the
// process. IceGrid's node forks its servers on threads of a pool that ends the threads it no
// longer needs (IceGrid.Node.ThreadPool), so the signal would come while the node runs on; and
// the setting belongs to the one thread of this process that makes it, lost when that thread
// ends. A pidfd and getppid() follow the whole process, whichever of its threads forked.
//

#include "platform/ParentProcess.h"

#include "support/Failures.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

using namespace std;
using namespace Tavix::Platform;

namespace
{

// The parent at the first CreateApplication; 0 until then.
atomic<pid_t> noted{0};

pid_t
NotedParent()
{
    const pid_t parent = noted.load();
    return parent != 0 ? parent : getppid();
}

// How often getppid() and the interruption are read whatever else wakes the wait.
const int parentPollMs = 1000;

int
OpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

void
CloseFd(int& fd)
{
    if (fd >= 0)
    {
        close(fd);
        fd = -1;
    }
}

}

struct ParentWatch::Handles
{
    atomic<bool> interrupted{false};
    int wake[2] = {-1, -1}; // Interrupt writes to [1], to end the poll at once
    int pidfd = -1;

    ~Handles()
    {
        CloseFd(wake[0]);
        CloseFd(wake[1]);
        CloseFd(pidfd);
    }
};

void
Tavix::Platform::NoteParent()
{
    pid_t none = 0;
    noted.compare_exchange_strong(none, getppid());
}

ParentWatch::ParentWatch() : handles_(new Handles), parent_(NotedParent())
{
    // Without a pipe (no descriptor left) an interruption is seen within the period instead.
    if (pipe2(handles_->wake, O_CLOEXEC) != 0)
    {
        handles_->wake[0] = handles_->wake[1] = -1;
        ReportFailure(string("the watch of the parent process has no pipe (") + strerror(errno) +
                      "): the end of the run waits up to a second for it");
    }
    // Without a pidfd (an older kernel, a sandbox that refuses the call) the period alone
    // watches. The pid is checked again once the pidfd is open: had the parent ended before,
    // the pid may name another process by now, and Wait returns at once anyway.
    handles_->pidfd = OpenPidfd(static_cast<pid_t>(parent_));
    if (getppid() != parent_)
    {
        CloseFd(handles_->pidfd);
    }
}

ParentWatch::~ParentWatch() {}

bool
ParentWatch::Wait()
{
    for (;;)
    {
        if (handles_->interrupted)
        {
            return false;
        }
        if (getppid() != parent_)
        {
            return true;
        }
        // poll passes over a descriptor of -1.
        pollfd fds[2] = {{handles_->wake[0], POLLIN, 0}, {handles_->pidfd, POLLIN, 0}};
        const int ready = poll(fds, 2, parentPollMs);
        if (ready < 0 && errno != EINTR)
        {
            ReportFailure(string("the wait for the end of the parent process failed: ") + strerror(errno));
            CloseFd(handles_->pidfd);
            const timespec pause = {parentPollMs / 1000, (parentPollMs % 1000) * 1000000L};
            nanosleep(&pause, nullptr);
            continue;
        }
        if (ready > 0 && fds[1].revents != 0)
        {
            // The parent has ended: the kernel hands this process to its new parent first, so
            // getppid() says so above. A pidfd stays readable: the period goes on without it.
            CloseFd(handles_->pidfd);
        }
    }
}

void
ParentWatch::Interrupt()
{
    handles_->interrupted = true;
    if (handles_->wake[1] < 0)
    {
        return;
    }
    // Only to end the poll at once: the flag ends the wait within the period anyway.
    const char byte = 1;
    ssize_t written;
    while ((written = write(handles_->wake[1], &byte, 1)) < 0 && errno == EINTR)
    {
    }
    if (written < 0)
    {
        ReportFailure(string("the watch of the parent process could not be woken (") + strerror(errno) +
                      "): it ends within a second");
    }
}
