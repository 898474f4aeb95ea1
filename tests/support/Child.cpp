/*
 * Runs programs as child processes with captured output, and provides the port lookup and
 * temporary directories that go with such runs. Starting a child opens one pipe for each output
 * stream and one reader thread for each pipe. The readers append to two strings under a shared
 * mutex and signal a condition variable, which wakes callers waiting for a line of text. Waiting
 * for the exit reaps the process once, stores its status and then joins the readers, so the
 * captured text is complete after a successful wait.
 */
#include "Child.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#ifdef _WIN32
#    include <atomic>
#    include <windows.h>
#else
#    include <sys/wait.h>
#    include <unistd.h>

extern char** environ;
#endif

using namespace std;

namespace TavixTest
{

#ifndef _WIN32
Child::Child(const string& program, const vector<string>& args, const string& cwd, const vector<string>& env)
{
    int out[2];
    int err[2];
    // Close-on-exec keeps these descriptors out of any program started later; a stray copy of a
    // write end would keep the reader from seeing end of file. The dup2 copies on 1 and 2 do not
    // inherit the flag, so they survive execve.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    {
        throw runtime_error("pipe: " + string(strerror(errno)));
    }

    vector<string> environment;
    for (char** e = environ; *e; ++e)
    {
        environment.push_back(*e);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    vector<char*> envp;
    for (string& e : environment)
    {
        // These pointers refer into the strings of environment, so it must be complete before this
        // loop and stay unchanged until execve.
        envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);
    vector<string> argsCopy = args;
    vector<char*> argv;
    for (string& a : argsCopy)
    {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);

    // Both arrays are built before the fork because allocating memory in the child could deadlock
    // on a lock held by another thread.
    pid_ = fork();
    if (pid_ < 0)
    {
        throw runtime_error("fork: " + string(strerror(errno)));
    }
    if (pid_ == 0)
    {
        // Only async-signal-safe calls from here on.
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A test thread may block signals; the child starts with none blocked.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the readers would never reach end of file.
    close(out[1]);
    close(err[1]);
    outReader_ = thread(&Child::Read, this, out[0], &stdout_);
    errReader_ = thread(&Child::Read, this, err[0], &stderr_);
}

Child::~Child()
{
    // Killing comes first, since a reader stays blocked while the child holds its pipe open. A
    // thread still joinable at destruction would terminate the test program.
    Kill();
    if (outReader_.joinable())
    {
        outReader_.join();
    }
    if (errReader_.joinable())
    {
        errReader_.join();
    }
}

void
Child::Read(int fd, string* into)
{
    char buffer[4096];
    for (;;)
    {
        // The blocking read runs without the mutex, so a silent child does not hold up callers of
        // Stdout or WaitFor.
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            break;
        }
        {
            lock_guard<mutex> lock(mutex_);
            into->append(buffer, static_cast<size_t>(n));
        }
        changed_.notify_all();
    }
    close(fd);
    changed_.notify_all();
}

bool
Child::WaitFor(const string* stream, const string& text, string* line, chrono::milliseconds timeout)
{
    unique_lock<mutex> lock(mutex_);
    // Each check searches the whole stream, so text that arrived before the call matches too. With
    // "a\nport 12\n" and the text "port", p is 2, begin 1 and end 9, which gives the line "port
    // 12".
    return changed_.wait_for(lock, timeout, [&] {
        const string::size_type p = stream->find(text);
        if (p == string::npos)
        {
            return false;
        }
        const string::size_type begin = stream->rfind('\n', p);
        const string::size_type end = stream->find('\n', p);
        if (end == string::npos)
        {
            return false; // the line is not complete yet
        }
        if (line)
        {
            const string::size_type b = begin == string::npos ? 0 : begin + 1;
            *line = stream->substr(b, end - b);
        }
        return true;
    });
}

bool
Child::WaitForStdout(const string& text, string* line, chrono::milliseconds timeout)
{
    return WaitFor(&stdout_, text, line, timeout);
}

bool
Child::WaitForStderr(const string& text, chrono::milliseconds timeout)
{
    return WaitFor(&stderr_, text, nullptr, timeout);
}

void
Child::Signal(int signal)
{
    // Once reaped, the process id may be reused by the system, and a signal could hit an unrelated
    // process.
    if (!reaped_)
    {
        kill(pid_, signal);
    }
}

bool
Child::Wait(int* status, chrono::milliseconds timeout)
{
    const auto deadline = chrono::steady_clock::now() + timeout;
    while (!reaped_)
    {
        int s = 0;
        const pid_t r = waitpid(pid_, &s, WNOHANG);
        if (r == pid_)
        {
            reaped_ = true;
            // An exit code of 3 is stored as 3, death by signal 9 as -9.
            status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -WTERMSIG(s);
            break;
        }
        if (chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        this_thread::sleep_for(chrono::milliseconds(5));
    }
    if (status)
    {
        *status = status_;
    }
    // The streams close when the process and its children are gone.
    if (outReader_.joinable())
    {
        outReader_.join();
    }
    if (errReader_.joinable())
    {
        errReader_.join();
    }
    return true;
}

void
Child::Kill()
{
    if (pid_ > 0 && !reaped_)
    {
        kill(pid_, SIGKILL);
        Wait(nullptr, chrono::seconds(30));
    }
}

string
Child::Stdout() const
{
    lock_guard<mutex> lock(mutex_);
    return stdout_;
}

string
Child::Stderr() const
{
    lock_guard<mutex> lock(mutex_);
    return stderr_;
}

string
Child::Describe() const
{
    return "--- stdout:\n" + Stdout() + "--- stderr:\n" + Stderr();
}

int
RunToExit(const string& program, const vector<string>& args, string* output, const string& cwd,
          chrono::milliseconds timeout)
{
    Child child(program, args, cwd);
    int status = 0;
    if (!child.Wait(&status, timeout))
    {
        child.Kill();
        // A run that exceeds the timeout is reported as killed, so it cannot pass for exit status
        // 0.
        status = -SIGKILL;
    }
    if (output)
    {
        *output = child.Stdout() + child.Stderr();
    }
    return status;
}

#endif

int
PortOf(const string& endpoints)
{
    smatch m;
    static const regex port("-p ([0-9]+)");
    return regex_search(endpoints, m, port) ? atoi(m[1].str().c_str()) : 0;
}

TempDir::TempDir()
{
#ifdef _WIN32
    // No mkdtemp: the process id and a counter make the name unique, create_directory
    // refuses one that exists.
    static atomic<int> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const filesystem::path candidate =
            filesystem::temp_directory_path() /
            ("tavix-test-" + to_string(GetCurrentProcessId()) + "-" + to_string(counter++));
        // An existing directory yields false, and the next attempt uses a higher counter.
        if (filesystem::create_directory(candidate))
        {
            // Forward slashes, as the library writes the paths it derives from argv[0].
            path_ = candidate.generic_u8string();
            return;
        }
    }
    throw runtime_error("no new temporary directory");
#else
    string pattern = (filesystem::temp_directory_path() / "tavix-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (!mkdtemp(&pattern[0]))
    {
        throw runtime_error("mkdtemp: " + string(strerror(errno)));
    }
    path_ = pattern;
#endif
}

TempDir::~TempDir()
{
    error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    filesystem::remove_all(path_, ignored);
}

string
TempDir::Write(const string& relative, const string& content) const
{
    // The relative name is UTF-8, and so is the path returned: what Ice takes on Windows.
    const filesystem::path file = filesystem::path(path_) / filesystem::u8path(relative);
    filesystem::create_directories(file.parent_path());
    // Binary mode keeps line ends as given. The temporary stream closes at the end of this
    // statement, before the path is returned.
    ofstream(file, ios::binary) << content;
    return file.u8string();
}

}
