// The descriptors the process holds, for tests that check what a session
// leaves behind.
#pragma once

#include <stddef.h>

#include <filesystem>

inline size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    (void)e, ++n;
  return n;
}
