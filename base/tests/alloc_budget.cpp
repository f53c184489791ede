/*
 * Replaces the global operator new and delete so that every allocation passes through count. While
 * an AllocationBudget is active on the calling thread, count tallies calls and bytes and refuses
 * the one allocation whose index equals failAt. The throwing forms turn that refusal into
 * std::bad_alloc, and the nothrow forms return null. Every delete form calls std::free, matching
 * the std::malloc in allocate.
 */
#include "alloc_budget.h"

#include <cstdlib>
#include <new>

namespace {

struct Counter {
  bool active = false;
  size_t bytes = 0;
  size_t calls = 0;
  size_t failAt = AllocationBudget::kNever;
  bool failed = false;
};

thread_local Counter t_counter;

// False when the counted allocation is the one chosen to fail.
bool count(size_t size) {
  Counter& c = t_counter;
  if (!c.active) {
    return true;
  }
  // The index advances even for the refused call, so calls() includes it. With failAt 2, the third
  // counted allocation fails and later ones succeed again.
  const size_t index = c.calls++;
  if (index == c.failAt) {
    c.failed = true;
    return false;
  }
  c.bytes += size;
  return true;
}

void* allocate(size_t size) {
  if (!count(size)) {
    return nullptr;
  }
  // A zero-byte request still asks for 1 byte, so it still gets a usable, distinct pointer.
  return std::malloc(size != 0 ? size : 1);
}

} // namespace

AllocationBudget::AllocationBudget(size_t failAt) {
  t_counter = Counter{true, 0, 0, failAt, false};
}

AllocationBudget::~AllocationBudget() {
  t_counter.active = false;
}

size_t AllocationBudget::bytes() const {
  return t_counter.bytes;
}
size_t AllocationBudget::calls() const {
  return t_counter.calls;
}
bool AllocationBudget::failed() const {
  return t_counter.failed;
}

void* operator new(size_t size) {
  void* p = allocate(size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void* operator new[](size_t size) {
  return operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}

void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
