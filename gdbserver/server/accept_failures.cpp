/*
 * Counts failed accepts atomically: a run's first failure is told, every failure pauses, and
 * ending reports the length then resets.
 */
#include "server/accept_failures.h"

#include "server/platform.h"

void AcceptFailures::failed(const std::function<void()>& tellFirst) {
  if (failures_.fetch_add(1) == 0) {
    tellFirst();
  }
  platform::sleepMs(kPauseMs);
}

void AcceptFailures::ended(const std::function<void(unsigned)>& tellEnd) {
  const unsigned length = failures_.exchange(0);
  if (length > 0 && tellEnd) {
    tellEnd(length);
  }
}
