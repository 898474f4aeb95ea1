//
// Runs a function when the scope is left, however it is left.
//

#ifndef TAVIX_SCOPE_EXIT_H
#define TAVIX_SCOPE_EXIT_H

#include <utility>

namespace Tavix
{

template <class F> class ScopeExit
{
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f_;
};

}

#endif
