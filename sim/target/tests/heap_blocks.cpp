/*
 * Counts the heap blocks the process holds: every C allocation entry point is replaced by a
 * wrapper that forwards to the C library's own function and adjusts one shared atomic counter.
 * Allocators add one per non-null result, free takes one off per non-null pointer, and
 * HeapBlocksInUse reads the total.
 */
#include "heap_blocks.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// The C library's own functions behind the names the program replaces.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
}

namespace {
std::atomic<int64_t> g_inUse{0};

void* counted(void* p) {
  if (p != nullptr) {
    g_inUse.fetch_add(1, std::memory_order_relaxed);
  }
  return p;
}
} // namespace

int64_t HeapBlocksInUse() {
  return g_inUse.load();
}

extern "C" {
void* malloc(size_t size) {
  return counted(__libc_malloc(size));
}
void* calloc(size_t n, size_t size) {
  return counted(__libc_calloc(n, size));
}
void* realloc(void* p, size_t size) {
  if (p == nullptr) {
    return counted(__libc_realloc(nullptr, size));
  }
  void* q = __libc_realloc(p, size);
  // Resizing a live block keeps the count, whether or not it moved, and a failed resize leaves the
  // old block held; only a null result for size 0 means the block was freed.
  if (q == nullptr && size == 0) {
    g_inUse.fetch_sub(1, std::memory_order_relaxed); // freed
  }
  return q;
}
void free(void* p) {
  if (p != nullptr) {
    g_inUse.fetch_sub(1, std::memory_order_relaxed);
  }
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
  return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) {
  return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  void* p = counted(__libc_memalign(alignment, size));
  if (p == nullptr) {
    return ENOMEM;
  }
  *out = p;
  return 0;
}
void* valloc(size_t size) {
  return counted(__libc_valloc(size));
}
void* pvalloc(size_t size) {
  return counted(__libc_pvalloc(size));
}
}
