// ScopedLock: holds a recursive mutex for the length of a scope.
#pragma once

#include <mutex>

class ScopedLock {
public:
  // A mutex that cannot be locked raises std::system_error.
  explicit ScopedLock(std::recursive_mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ScopedLock() { mutex_.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

private:
  std::recursive_mutex& mutex_;
};
