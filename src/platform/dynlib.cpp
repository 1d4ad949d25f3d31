// dynlib.cpp - binding an optional library at run time.
//
// The library is looked up through the dynamic linker's normal search path
// (LD_LIBRARY_PATH, the cache, the system folders) and bound at once
// (RTLD_NOW: a library with unresolved symbols is refused at load, not at
// its first call) and privately (RTLD_LOCAL: its symbols do not satisfy
// other libraries).  A library that is absent or cannot be bound gives
// null, as does a function it does not export.
#include <dlfcn.h>

#include "platform/process.h"

namespace plat {

void* OpenLibrary(const char* name) {
    if (!name || !*name) return nullptr;
    return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* LibraryFunction(void* library, const char* name) {
    if (!library || !name) return nullptr;
    return ::dlsym(library, name);
}

void CloseLibrary(void* library) {
    if (library) ::dlclose(library);
}

}  // namespace plat
