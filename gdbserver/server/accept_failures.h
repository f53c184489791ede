// A run of failed accepts on one of the server's listeners (the GDB port's
// and the trace port's). A failure that comes back at once (no descriptor
// free for the waiting client, a listener that no longer works) must neither
// fill the log nor spin: the first of a run is told, every failed try is
// followed by a pause, and a run that ends is told with its length where the
// listener says so.
#pragma once

#include <atomic>
#include <functional>

class AcceptFailures {
public:
  // As long as one look at a listener's stop flag.
  static constexpr int kPauseMs = 100;

  // A failed accept: `tellFirst` when it begins a run, then the pause.
  void failed(const std::function<void()>& tellFirst);
  // The accept took a client (or the wait begins anew): `tellEnd(length)`,
  // where given, when this ends a run; the next failure begins a new one.
  void ended(const std::function<void(unsigned)>& tellEnd = nullptr);
  // Failed accepts in the run under way; from any thread.
  unsigned count() const { return failures_.load(); }

private:
  std::atomic<unsigned> failures_{0};
};
