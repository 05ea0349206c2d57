// A shared library loaded while the program runs.
#include "platform/sharedLibrary.h"

#include <dlfcn.h>

void* osLoadLibrary(const char* soname) {
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

void* osLibrarySymbol(void* library, const char* name) {
    return dlsym(library, name);
}
