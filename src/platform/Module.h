//
// Modules of the library: shared objects in a directory beside it, loaded when a launch
// first needs them and kept until the process exits (objects they made may outlive the
// launch that loaded them).
//

#ifndef TAVIX_PLATFORM_MODULE_H
#define TAVIX_PLATFORM_MODULE_H

#include <string>

namespace Tavix
{
namespace Platform
{

// The address of entry in the module at path, relative to the directory that holds the
// library; null with *error set (the loader's text, which names the file) when it cannot be
// loaded or has no such entry.
void* ModuleEntry(const std::string& path, const char* entry, std::string* error);

}
}

#endif
