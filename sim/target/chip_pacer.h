// Runs a simulated core on a clock of its own, in one of two paces:
//   per call  the owner hands out a quantum of cycles at a time (run());
//             deterministic, the same calls always give the same state;
//   realtime  a thread runs the core continuously at a given rate of
//             instructions per second, taking the owner's lock for each
//             slice so that the owner's calls see a consistent core.
//
// Time is counted in cycles of the simulated clock (one cycle per
// instruction) and keeps going while the core is halted, as a real clock
// does; periodic hooks registered on it are called at their exact times:
// a run is split there, so a hook sees the core's memory as it was at that
// moment in both paces.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class Chip;

class ChipPacer {
public:
  // Lets the core execute up to n instructions; answers how many it did
  // (fewer or none when it halted or is not running).
  using RunCore = std::function<uint64_t(uint64_t n)>;
  // Called at a hook's due time (in microseconds of simulated time).
  using Hook = std::function<void(uint64_t dueUs)>;

  ChipPacer(RunCore run, uint64_t clockHz);
  // The usual core: a sim::Chip.
  explicit ChipPacer(Chip& chip, uint64_t clockHz);
  ~ChipPacer();
  ChipPacer(const ChipPacer&) = delete;
  ChipPacer& operator=(const ChipPacer&) = delete;

  uint64_t clockHz() const { return clockHz_; }
  // Simulated time since the pacer was made.
  uint64_t cycles() const { return cycles_; }
  uint64_t nowUs() const { return cycles_ * 1000000 / clockHz_; }

  // A hook every periodUs (> 0) from now on; the first call is one period
  // from now. The id removes it again. Hooks may add or remove hooks.
  int addPeriodic(uint64_t periodUs, Hook hook);
  void removePeriodic(int id);

  // Lets `cycles` of simulated time pass, calling due hooks on the way.
  // The caller holds whatever lock guards the core.
  void run(uint64_t cycles);

  // Realtime pace: a thread that runs the core at `instructionsPerSecond`,
  // each slice under `lock` (tried, never waited for, so the owner may stop
  // the thread while holding it). Stop before the core or the lock goes
  // away. Call both with the lock held.
  void startRealtime(std::recursive_mutex& lock, uint64_t instructionsPerSecond);
  void stopRealtime();
  bool realtime() const { return thread_.joinable(); }

private:
  struct Periodic {
    int id;
    uint64_t periodCycles;
    uint64_t dueCycle;
    Hook hook;
  };
  void realtimeLoop(std::recursive_mutex* lock, uint64_t rate);

  RunCore runCore_;
  uint64_t clockHz_;
  uint64_t cycles_ = 0;
  // Instructions the core ran past those it was let run, taken off the
  // next runs: the emulator stops a few instructions late inside an IT
  // block, where a run's end can fall in one pace and not in the other.
  uint64_t ahead_ = 0;
  int nextId_ = 1;
  std::vector<Periodic> hooks_;
  std::thread thread_;
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stop_ = false;
  uint64_t startCycles_ = 0;
};

} // namespace sim
