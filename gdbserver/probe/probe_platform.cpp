/*
 * Wraps the platform's library loader (LoadLibraryA/GetProcAddress/FreeLibrary on Windows,
 * dlopen/dlsym/dlclose elsewhere) behind one opaque handle, and adds path joining and sleeping.
 * Lookup and close take a null handle and do nothing with it, so a failed open needs no check
 * before them.
 */
#include "probe_platform.h"

#include <chrono>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace probe_platform {

#if defined(_WIN32)
const char kDriverLibraryName[] = "PravelUSBDriver.dll";
static const char _kSeparator = '\\';
#else
const char kDriverLibraryName[] = "libPravelUSBDriver.so";
static const char _kSeparator = '/';
#endif
const char kDriverNativeDir[] = "native/win_x86/";

LibraryHandle OpenLibrary(const char* path) {
#if defined(_WIN32)
  return reinterpret_cast<LibraryHandle>(::LoadLibraryA(path));
#else
  // Local binding keeps two driver builds loaded side by side apart.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

void* LookupSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr)
    return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

void CloseLibrary(LibraryHandle library) {
  if (library == nullptr)
    return;
#if defined(_WIN32)
  ::FreeLibrary(static_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

bool PathAppend(char* path, size_t size, const char* name) {
  if (path == nullptr || name == nullptr || size == 0)
    return false;
  size_t len = strnlen(path, size);
  // No NUL within `size` bytes means `path` is not a terminated string, so nothing is appended.
  if (len == size)
    return false;
  // Either slash already ends the directory, so no second separator is added.
  bool needSep = len > 0 && path[len - 1] != '/' && path[len - 1] != '\\';
  size_t nameLen = strlen(name);
  size_t total = len + (needSep ? 1 : 0) + nameLen;
  // Leaves room for the NUL: with size 8, "ab" plus "cdef" needs 2+1+4=7, which fits.
  if (total >= size)
    return false;
  if (needSep)
    path[len++] = _kSeparator;
  // The extra byte copies the name's terminator.
  memcpy(path + len, name, nameLen + 1);
  return true;
}

void SleepMs(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace probe_platform
