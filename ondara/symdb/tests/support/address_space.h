// Bounding a test process's address space, so that an allocation fails where
// the test wants it to. Meant for a forked child (a death test): the bound
// holds for the rest of the process.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

// AddressSanitizer reserves terabytes of shadow memory, so RLIMIT_AS cannot
// bound a process built with it.
#if defined(__SANITIZE_ADDRESS__)
#define SYMDB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SYMDB_TEST_ASAN 1
#endif
#endif
#ifndef SYMDB_TEST_ASAN
#define SYMDB_TEST_ASAN 0
#endif

// Lets the address space grow by Room bytes above what it holds now; false
// when the bound could not be set.
inline bool SYMDB_TEST_BoundAddressSpace(uint64_t Room) {
  unsigned long long Pages = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == NULL) {
    return false;
  }
  if (fscanf(f, "%llu", &Pages) != 1) {
    Pages = 0;
  }
  fclose(f);
  struct rlimit Lim;
  if (Pages == 0 || getrlimit(RLIMIT_AS, &Lim) != 0) {
    return false;
  }
  Lim.rlim_cur = (rlim_t)(Pages * (uint64_t)sysconf(_SC_PAGESIZE) + Room);
  return setrlimit(RLIMIT_AS, &Lim) == 0;
}
