// Helpers of the VSR tests: descriptor arrays as a host builds them, and
// little-endian fields out of records.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "vsr.h"

namespace sim::test {

// {address, size} ranges as descriptors, with the terminating zero one.
inline std::vector<uint8_t> Descriptors(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  std::vector<uint8_t> d((ranges.size() + 1) * vsr_desc::kBytes, 0);
  for (size_t i = 0; i < ranges.size(); ++i) {
    std::memcpy(&d[i * vsr_desc::kBytes + vsr_desc::kAddress], &ranges[i].first, 4);
    std::memcpy(&d[i * vsr_desc::kBytes + vsr_desc::kSize], &ranges[i].second, 4);
  }
  return d;
}

template <typename T>
T At(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

} // namespace sim::test
