// Runs a call that might block for ever on a thread of its own, so that a test reports a
// fault in seconds instead of hanging.

#ifndef TAVIX_TEST_BOUNDED_H
#define TAVIX_TEST_BOUNDED_H

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace TavixTest
{

// True when call returned within the bound. On a timeout the thread is left behind: what it
// uses must outlive the test (the process ends with it).
inline bool
ReturnsWithin(std::function<void()> call, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([call, done] {
        call();
        done->set_value();
    }).detach();
    return returned.wait_for(bound) == std::future_status::ready;
}

}

#endif
