// Counts what operator new hands out on the calling thread while an
// AllocationBudget lives, and can make one chosen allocation fail the way an
// exhausted heap does (std::bad_alloc). A test program that uses it compiles
// alloc_budget.cpp in, which replaces the global operator new and delete.
#pragma once

#include <cstddef>
#include <cstdint>

class AllocationBudget {
public:
  static constexpr size_t kNever = SIZE_MAX;

  // `failAt`: the index (from 0) of the counted allocation that fails;
  // kNever lets every one succeed. Budgets do not nest.
  explicit AllocationBudget(size_t failAt = kNever);
  AllocationBudget(const AllocationBudget&) = delete;
  AllocationBudget& operator=(const AllocationBudget&) = delete;
  ~AllocationBudget();

  size_t bytes() const; // asked for so far, freed or not
  size_t calls() const; // allocations asked for so far, the failed one included
  bool failed() const;  // the chosen allocation was reached
};
