#include "chip_pacer.h"

#include <algorithm>
#include <chrono>

#include "chip.h"

namespace sim {

namespace {

// A realtime slice: short enough that a caller waiting for the lock is
// served within about a millisecond.
constexpr auto kSlice = std::chrono::milliseconds(1);
constexpr uint64_t kSliceUs = 1000;
// A busy lock is tried again soon.
constexpr auto kRetry = std::chrono::microseconds(50);
// Behind by more than this (the host was busy), the thread forgets the
// backlog instead of racing to catch up.
constexpr auto kMaxBacklog = std::chrono::milliseconds(100);
// The most instructions a core runs past its count: the emulator stops
// late only inside an IT block, which holds four at the most.
constexpr uint64_t kMaxLateStop = 16;

} // namespace

ChipPacer::ChipPacer(RunCore run, uint64_t clockHz)
    : runCore_(std::move(run)), clockHz_(clockHz ? clockHz : 1) {}

ChipPacer::ChipPacer(Chip& chip, uint64_t clockHz)
    : ChipPacer(
          [&chip](uint64_t n) -> uint64_t {
            uint64_t before = chip.instructionCount();
            chip.advance(n);
            return chip.instructionCount() - before;
          },
          clockHz) {}

ChipPacer::~ChipPacer() {
  stopRealtime();
}

int ChipPacer::addPeriodic(uint64_t periodUs, Hook hook) {
  uint64_t period = std::max<uint64_t>(1, periodUs * clockHz_ / 1000000);
  int id = nextId_++;
  hooks_.push_back(Periodic{id, period, cycles_ + period, std::move(hook)});
  return id;
}

void ChipPacer::removePeriodic(int id) {
  hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(),
                              [id](const Periodic& p) { return p.id == id; }),
               hooks_.end());
}

void ChipPacer::run(uint64_t cycles) {
  uint64_t end = cycles_ + cycles;
  while (cycles_ < end) {
    uint64_t next = end;
    for (const auto& p : hooks_)
      next = std::min(next, std::max(p.dueCycle, cycles_));
    if (next > cycles_) {
      uint64_t want = next - cycles_;
      if (ahead_ >= want) {
        ahead_ -= want;
      } else {
        uint64_t ask = want - ahead_;
        uint64_t ran = runCore_(ask);
        // Past the few of a block only when the count itself went
        // (a power-on reset clears it): nothing is owed then.
        ahead_ = ran > ask && ran - ask <= kMaxLateStop ? ran - ask : 0;
      }
      cycles_ = next;
    }
    // Hooks may add or remove hooks: call them by id.
    std::vector<int> due;
    for (const auto& p : hooks_)
      if (p.dueCycle <= cycles_)
        due.push_back(p.id);
    for (int id : due) {
      auto it = std::find_if(hooks_.begin(), hooks_.end(),
                             [id](const Periodic& p) { return p.id == id; });
      if (it == hooks_.end())
        continue;
      uint64_t dueUs = it->dueCycle * 1000000 / clockHz_;
      it->dueCycle += it->periodCycles;
      Hook hook = it->hook; // the hook may remove itself
      hook(dueUs);
    }
  }
}

void ChipPacer::startRealtime(std::recursive_mutex& lock, uint64_t instructionsPerSecond) {
  if (thread_.joinable())
    return;
  stop_ = false;
  startCycles_ = cycles_;
  thread_ = std::thread(&ChipPacer::realtimeLoop, this, &lock,
                        std::max<uint64_t>(1, instructionsPerSecond));
}

void ChipPacer::stopRealtime() {
  if (!thread_.joinable())
    return;
  {
    std::lock_guard<std::mutex> g(stopMutex_);
    stop_ = true;
  }
  stopSignal_.notify_all();
  thread_.join();
}

void ChipPacer::realtimeLoop(std::recursive_mutex* lock, uint64_t rate) {
  using Clock = std::chrono::steady_clock;
  auto base = Clock::now();
  uint64_t baseCycles = startCycles_;
  std::chrono::microseconds wait = kSlice;
  for (;;) {
    {
      std::unique_lock<std::mutex> s(stopMutex_);
      if (stopSignal_.wait_for(s, wait, [this] { return stop_; }))
        return;
    }
    // The owner stops the thread while holding its lock: never block on it.
    std::unique_lock<std::recursive_mutex> g(*lock, std::try_to_lock);
    if (!g.owns_lock()) {
      wait = kRetry;
      continue;
    }
    wait = kSlice;
    auto elapsed = Clock::now() - base;
    uint64_t ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    uint64_t target = baseCycles + uint64_t((unsigned __int128)ns * rate / 1000000000u);
    if (target <= cycles_)
      continue;
    uint64_t behind = target - cycles_;
    uint64_t maxBacklog = rate * uint64_t(kMaxBacklog.count()) / 1000;
    if (behind > maxBacklog) {
      // Start counting afresh from now, one slice of work ahead.
      behind = maxBacklog;
      base = Clock::now();
      baseCycles = cycles_ + behind;
    }
    // Hold the lock for a slice's work at most, so callers wait little.
    uint64_t chunk = std::min(behind, std::max<uint64_t>(1, rate * kSliceUs / 1000000));
    run(chunk);
    if (chunk < behind)
      wait = kRetry;
  }
}

} // namespace sim
