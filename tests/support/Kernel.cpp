#include "Kernel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>

using namespace std;

namespace TavixTest
{

function<void()>&
Business()
{
    static function<void()> business;
    return business;
}

void
RunBusiness()
{
    Business()();
}

thread
SignalSafeThread(function<void()> body)
{
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    // The new thread inherits the mask in force while it is created.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    thread t(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return t;
}

void
RunThenStop(function<void(Tavix::TavixApplication*)> body)
{
    Business() = [body] {
        try
        {
            body(Tavix::Instance());
        }
        catch (const exception& ex)
        {
            ADD_FAILURE() << "business code raised " << ex.what();
        }
        Tavix::Stop();
    };
}

}
