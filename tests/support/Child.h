// A child process with its stdout and stderr captured, for tests that need a real server.

#ifndef TAVIX_TEST_CHILD_H
#define TAVIX_TEST_CHILD_H

#ifndef _WIN32
#    include <sys/types.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TavixTest
{

// POSIX processes only: on Windows a Linux-side driver starts the hosts instead.
#ifndef _WIN32
class Child
{
public:
    // Starts program with args (argv[0] is program), in directory cwd when not empty.
    // Extra environment entries ("NAME=value") are added to the current environment.
    Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "",
          const std::vector<std::string>& env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }

    // Waits until stdout (or stderr) holds a line that contains text; returns that line.
    bool WaitForStdout(const std::string& text, std::string* line = nullptr,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    void Signal(int signal);
    // Waits for the exit; returns false on timeout. Exit status or -signal in *status.
    bool Wait(int* status, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // SIGKILL and reap, if still running.
    void Kill();

    std::string Stdout() const;
    std::string Stderr() const;
    // Both streams, for failure messages.
    std::string Describe() const;

private:
    void Read(int fd, std::string* into);
    bool WaitFor(const std::string* stream, const std::string& text, std::string* line,
                 std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string stdout_;
    std::string stderr_;
    std::thread outReader_;
    std::thread errReader_;
};

// Runs a program to completion (bounded) and returns its exit status; output in *output.
int RunToExit(const std::string& program, const std::vector<std::string>& args, std::string* output,
              const std::string& cwd = "", std::chrono::milliseconds timeout = std::chrono::seconds(60));
#endif

// Reads the port of the first "-p <n>" in an endpoint or proxy string; 0 when there is none.
int PortOf(const std::string& endpoints);

// A new empty directory under the system's temporary directory, removed with its contents
// when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    // Writes a file below the directory, creating parent directories; returns its path.
    std::string Write(const std::string& relative, const std::string& content) const;

private:
    std::string path_;
};

}

#endif
