// A parent for the parent process scenarios, as an IceGrid node is one: it starts the scenario
// server with its own arguments from a thread of its own, as the node does from a thread of a
// pool, and prints "child <pid>". SIGUSR1 ends that thread while the process goes on ("thread
// ended" once it has been joined); the scenarios end the process itself with SIGKILL, and it
// ends by itself after five minutes. It never waits for its child.

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace
{

pid_t child = -1;

void
Starter(char** argv)
{
    // The child gets an empty signal mask, as a node's servers do, not this process's.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int failed = posix_spawn(&child, argv[0], nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
    {
        std::printf("cannot start %s: error %d\n", argv[0], failed);
        std::fflush(stdout);
        return;
    }
    std::printf("child %d\n", static_cast<int>(child));
    std::fflush(stdout);
    sigset_t end;
    sigemptyset(&end);
    sigaddset(&end, SIGUSR1);
    const timespec most = {300, 0};
    sigtimedwait(&end, nullptr, &most);
}

}

int
main(int argc, char* argv[])
{
    std::vector<char*> args = {const_cast<char*>(REL_SERVER)};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);

    // Taken by sigtimedwait alone, in the thread that waits for it.
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGUSR1);
    sigprocmask(SIG_BLOCK, &waited, nullptr);

    std::thread starter(Starter, args.data());
    starter.join();
    std::printf("thread ended\n");
    std::fflush(stdout);
    if (child < 0)
    {
        return 1;
    }
    sleep(300);
    return 0;
}
