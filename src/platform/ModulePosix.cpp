//
// Modules through the dynamic loader, found relative to the library's own file.
//

#include "platform/Module.h"

#include <dlfcn.h>

using namespace std;

namespace
{

// The directory of the shared object that holds this function, with its slash; empty when
// the loader does not say, and the path is then taken as it stands.
string
LibraryDirectory()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&LibraryDirectory), &info) == 0 || !info.dli_fname)
    {
        return string();
    }
    const string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == string::npos ? string() : file.substr(0, slash + 1);
}

}

void*
Tavix::Platform::ModuleEntry(const string& path, const char* entry, string* error)
{
    // Never closed: see Module.h. RTLD_LOCAL keeps the module's libraries out of the lookups
    // of everything loaded after it.
    void* module = dlopen((LibraryDirectory() + path).c_str(), RTLD_NOW | RTLD_LOCAL);
    void* address = module ? dlsym(module, entry) : nullptr;
    if (!address)
    {
        const char* why = dlerror();
        *error = why ? why : "cannot load " + path;
    }
    return address;
}
