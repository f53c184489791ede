// Bounding a test process's address space, so that an allocation fails where
// the test wants it to. Meant for a forked child (a death test): the bound
// holds for the rest of the process.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

#if defined(__GLIBC__)
// Every thread allocates from the one heap. A thread's own arena reserves its
// space when the thread first allocates; a forked child whose heap meets the
// bound takes its blocks from such an arena instead, within space it holds
// already, and never runs out.
inline const int SYMDB_TEST_OneArena = mallopt(M_ARENA_MAX, 1);
#endif

// Takes up the free blocks of the heap: they lie inside the address space
// already, so after tests before this one freed much the bound left far
// more than its room to allocate. The top of the heap is given back first;
// blocks stay below the size the allocator maps on its own, which would
// grow the space instead of filling the heap.
inline void SYMDB_TEST_TakeFreeHeap(void) {
#if defined(__GLIBC__) && !SYMDB_TEST_ASAN
  malloc_trim(0);
  for (size_t Size = (size_t)64 << 10; Size >= 256; Size /= 2) {
    size_t Free = mallinfo2().fordblks;
    for (size_t n = Free / Size; n > 1; n--) {
      if (malloc(Size - 2 * sizeof(size_t)) == NULL) {
        return;
      }
    }
  }
#endif
}

// Lets the address space grow by Room bytes above what it holds now (the
// heap's free blocks taken first); false when the bound could not be set.
inline bool SYMDB_TEST_BoundAddressSpace(uint64_t Room) {
  SYMDB_TEST_TakeFreeHeap();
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
