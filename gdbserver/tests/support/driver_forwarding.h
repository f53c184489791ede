// What the tests' proxy driver libraries share: each stands in front of the
// simulator's stand-in driver (the library FORWARD_TO names) and passes
// every entry point on to it, after doing what its tests need with the
// call. Included by the one source file of each proxy.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What the stand-in answers when a record cannot be carried, when it was
// carried, and when the probe did it but its answer was lost.
constexpr uint32_t kLibUsbFailure = 0x1005;
constexpr uint32_t kLibDone = 1;
constexpr uint32_t kLibAnswerLost = 0x1007;

void* g_target = nullptr;

// The stand-in stays loaded for the rest of the process: the emulator
// behind it keeps memory a leak check can only attribute while it is mapped.
void* _Target() {
  if (g_target == nullptr)
    g_target = dlopen(FORWARD_TO, RTLD_NOW | RTLD_LOCAL);
  return g_target;
}

// Set when the C runtime tears the process down (the destructor of a static
// made when this library was loaded): a call after that comes from an exit
// handler of the caller, which a driver library cannot be relied on to
// survive. Each such call is told on standard error, where the tests look.
std::atomic<bool> g_exiting{false};
struct ExitWatch {
  ~ExitWatch() { g_exiting.store(true); }
} g_exitWatch;

template <typename F> F _Fn(const char* name) {
  if (g_exiting.load())
    std::fprintf(stderr, "driver entry %s called while the process exits\n", name);
  void* t = _Target();
  return t != nullptr ? reinterpret_cast<F>(dlsym(t, name)) : nullptr;
}

} // namespace

// Forwards one call; a missing target entry point answers 0 (failure).
#define FORWARD(name, sig, ...)                                                                    \
  do {                                                                                             \
    auto fn = _Fn<uint32_t(*) sig>(#name);                                                         \
    return fn != nullptr ? fn(__VA_ARGS__) : 0u;                                                   \
  } while (0)
