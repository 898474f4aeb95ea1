// Running a kernel inside a test process: argument vectors, business code as a lambda,
// and signals kept away from threads that Ice's handler does not cover.

#ifndef TAVIX_TEST_KERNEL_H
#define TAVIX_TEST_KERNEL_H

#include "CaptureLogger.h"
#include "Child.h"

#include <Tavix/Tavix.h>
#include <Test.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace TavixTest
{

// An argv the kernel may keep until Start returns.
class Argv
{
public:
    Argv(std::initializer_list<std::string> args) : storage_(args) { Rebuild(); }
    explicit Argv(const std::vector<std::string>& args) : storage_(args) { Rebuild(); }
    int argc() const { return static_cast<int>(storage_.size()); }
    char** argv() { return pointers_.data(); }

private:
    void Rebuild()
    {
        pointers_.clear();
        for (std::string& s : storage_)
        {
            pointers_.push_back(&s[0]);
        }
        pointers_.push_back(nullptr);
    }
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

// Start takes a plain function: this one runs whatever the test put in Business().
std::function<void()>& Business();
void RunBusiness();

// Starts a thread with SIGINT, SIGTERM and SIGHUP blocked: a thread made before Start is not
// covered by Ice's handler and would let such a signal kill the process.
std::thread SignalSafeThread(std::function<void()> body);

// The calling thread's id, and a bounded wait until that thread has ended: a test whose
// business code outlives the run waits so before the process exits under it.
int CurrentThreadId();
bool WaitForThreadEnd(int tid, std::chrono::milliseconds timeout = std::chrono::seconds(20));

#ifndef _WIN32
// Waits (bounded) until every one of the threads is asleep on several looks in a row, as a
// thread blocked on a condition is; false when they are not within the timeout. A test
// uses it to be sure that a thread has reached a wait it cannot see into.
bool WaitUntilAsleep(const std::vector<int>& tids, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sends a signal to a process and waits (bounded) until Ice's signal thread there has taken
// it from the pending set. That thread takes one signal at a time: once it has taken a
// second one, it has finished with the first.
bool SignalTaken(int pid, int signal);
#endif

// A business function for tests: runs body with the application, reports an exception as
// a test failure, and stops the kernel.
void RunThenStop(std::function<void(Tavix::TavixApplication*)> body);

// Tavix::Start, bounded: a run that has not ended within the limit (a kernel that never
// stops, business code blocked for good) fails the test and ends its process, which would
// otherwise hang until the test runner's limit.
bool StartWithin(void (*code)(), std::chrono::seconds limit = std::chrono::seconds(20));

// A servant that answers name() with the name it was made with: which servant an identity
// has shows in what it answers.
class NamedI : public ::Test::Named
{
public:
    explicit NamedI(const std::string& name) : name_(name) {}
    virtual std::string name(const Ice::Current&) { return name_; }

private:
    std::string name_;
};

}

#endif
