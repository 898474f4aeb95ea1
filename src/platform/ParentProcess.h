//
// The process that started this one, and a wait for its end: a server whose manager (an
// IceGrid node) is gone runs on outside anyone's control, and a manager started again would
// start a second copy beside it.
//

#ifndef TAVIX_PLATFORM_PARENT_PROCESS_H
#define TAVIX_PLATFORM_PARENT_PROCESS_H

#include <memory>
#include <string>

namespace Tavix
{
namespace Platform
{

// Notes the parent this process has now, once per process: the entry points call it at the first
// CreateApplication, so that a parent that ends before the watch begins (while the host prepares,
// before Start) is seen as well. Not when the library is loaded: the library runs no code of its
// own then. On Windows the system keeps the parent's id, and the watch reads it itself.
void NoteParent();

// Watches the parent noted by NoteParent (or, had nothing noted one, the parent now).
class ParentWatch
{
public:
    ParentWatch();
    ~ParentWatch();
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

    // Why the watch cannot work, empty when it can; Wait then returns false at once.
    const std::string& Problem() const { return problem_; }
    // The parent's process id.
    long Parent() const { return parent_; }

    // Blocks until the parent has ended (true) or Interrupt has been called (false).
    bool Wait();
    // Ends a Wait under way or to come; from any thread.
    void Interrupt();

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
    std::string problem_;
    long parent_ = 0;
};

}
}

#endif
