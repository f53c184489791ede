// The few operating-system services of the probe layer: loading the driver
// library, looking up its entry points, and sleeping. Everything else in the
// layer is portable.
#pragma once

#include <cstddef>

namespace probe_platform {

using LibraryHandle = void*;

// File name of the probe maker's driver library on this platform.
extern const char kDriverLibraryName[];
// Folder, relative to the working directory, searched after the given one.
extern const char kDriverNativeDir[];

// Loads a library by path (or by bare name through the platform's library
// search order). Returns null when it cannot be loaded.
LibraryHandle OpenLibrary(const char* path);
// Address of an exported entry point, or null.
void* LookupSymbol(LibraryHandle library, const char* name);
void CloseLibrary(LibraryHandle library);

// Joins `name` onto the directory text in `path` (capacity `size`), adding
// one separator when needed. False, with `path` unchanged, when the result
// would not fit.
bool PathAppend(char* path, size_t size, const char* name);

void SleepMs(unsigned milliseconds);

} // namespace probe_platform
