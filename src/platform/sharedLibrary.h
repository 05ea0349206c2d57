// A shared library loaded while the program runs, for a part that only some runs use.
#pragma once

// The library of that name (a soname, found as the dynamic linker finds it), its symbols bound
// at once; null when it cannot be loaded. It stays loaded until the program ends.
void* osLoadLibrary(const char* soname);
// The address of the library's symbol, or null.
void* osLibrarySymbol(void* library, const char* name);
