// The core pacer: periodic hooks at exact simulated times, time passing
// while the core is halted, and the realtime thread.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chip_fixture.h"
#include "chip_pacer.h"

namespace sim {
namespace {

// A core that counts the instructions it was let run; `halted` runs none.
struct FakeCore {
  uint64_t executed = 0;
  bool halted = false;
  ChipPacer::RunCore runner() {
    return [this](uint64_t n) -> uint64_t {
      if (halted)
        return 0;
      executed += n;
      return n;
    };
  }
};

TEST(ChipPacer, HooksSeeTheCoreAtTheirExactTimes) {
  FakeCore core;
  ChipPacer pacer(core.runner(), 1000000); // 1 cycle per microsecond
  std::vector<std::pair<uint64_t, uint64_t>> seen; // (due us, executed)
  pacer.addPeriodic(100, [&](uint64_t due) { seen.emplace_back(due, core.executed); });
  pacer.run(1050);
  ASSERT_EQ(seen.size(), 10u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, 100 * (i + 1));
    EXPECT_EQ(seen[i].second, 100 * (i + 1)) << "the run was split at the hook";
  }
  EXPECT_EQ(pacer.cycles(), 1050u);
  EXPECT_EQ(core.executed, 1050u);
  // Runs of any size keep the times.
  for (int i = 0; i < 30; ++i)
    pacer.run(7);
  EXPECT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen.back().first, 1200u);
  EXPECT_EQ(seen.back().second, 1200u);
}

TEST(ChipPacer, TimePassesWhileHaltedAndHooksComeAndGo) {
  FakeCore core;
  ChipPacer pacer(core.runner(), 16000000); // 16 cycles per microsecond
  core.halted = true;
  int fast = 0, slow = 0;
  int slowId = pacer.addPeriodic(1000, [&](uint64_t) { ++slow; });
  int fastId = 0;
  fastId = pacer.addPeriodic(10, [&](uint64_t due) {
    ++fast;
    if (due == 50)
      pacer.removePeriodic(fastId); // a hook may remove itself
  });
  pacer.run(16 * 3000);
  EXPECT_EQ(core.executed, 0u);
  EXPECT_EQ(pacer.nowUs(), 3000u);
  EXPECT_EQ(fast, 5);
  EXPECT_EQ(slow, 3);
  pacer.removePeriodic(slowId);
  pacer.run(16 * 3000);
  EXPECT_EQ(slow, 3);
}

// Runs of random sizes from 1 to Largest instructions.
struct Cuts {
  uint64_t Largest;
  unsigned Seed;
};

// The counter of the test firmware as a hook sees it, every 50 us: per call
// in runs of 5000 cycles or in random cuts, or realtime.
std::vector<uint32_t> CounterTrace(bool realtime, size_t samples, const Cuts* pCuts = nullptr) {
  auto loaded = test::LoadChip("m4f.chip");
  Chip* chip = loaded.chip.get();
  uint32_t counter = loaded.sym("counter");
  std::recursive_mutex lock;
  std::lock_guard<std::recursive_mutex> hold(lock);
  ChipPacer pacer(*chip, 16000000);
  std::vector<uint32_t> trace;
  pacer.addPeriodic(50, [&](uint64_t) {
    uint32_t v = 0;
    EXPECT_TRUE(chip->debugRead(counter, 4, v));
    trace.push_back(v);
  });
  if (!realtime) {
    std::mt19937_64 random(pCuts ? pCuts->Seed : 0);
    while (trace.size() < samples)
      pacer.run(pCuts ? 1 + random() % pCuts->Largest : 5000);
    return trace;
  }
  pacer.startRealtime(lock, 8000000);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    lock.lock();
    if (trace.size() >= samples || std::chrono::steady_clock::now() > deadline)
      break;
  }
  pacer.stopRealtime();
  return trace;
}

TEST(ChipPacer, RealtimeThreadRunsTheCoreWithTheSameHookTimes) {
  auto perCall = CounterTrace(false, 200);
  auto realtime = CounterTrace(true, 200);
  ASSERT_GE(realtime.size(), 200u);
  perCall.resize(200);
  realtime.resize(200);
  EXPECT_EQ(realtime, perCall) << "both paces split the run at the same simulated times";
  EXPECT_GT(perCall.back(), perCall.front());
}

// The realtime pace ends its runs wherever the host's clock says, some of
// them inside an IT block, where the emulator stops a few instructions
// late. Runs cut anywhere, of any size, give each hook the core as the
// per-call pace does.
TEST(ChipPacer, RunsCutAnywhereGiveTheHooksTheSameCore) {
  const size_t kSamples = 400;
  auto perCall = CounterTrace(false, kSamples);
  perCall.resize(kSamples);
  for (uint64_t largest : {5, 50, 3000}) {
    for (unsigned seed : {1u, 2u}) {
      SCOPED_TRACE("runs of 1 to " + std::to_string(largest) + ", seed " + std::to_string(seed));
      const Cuts Cut{largest, seed};
      auto trace = CounterTrace(false, kSamples, &Cut);
      trace.resize(kSamples);
      EXPECT_EQ(trace, perCall);
    }
  }
}

TEST(ChipPacer, RealtimeThreadWaitsForTheOwnersLock) {
  FakeCore core;
  ChipPacer pacer(core.runner(), 1000000);
  std::recursive_mutex lock;
  std::unique_lock<std::recursive_mutex> hold(lock);
  pacer.startRealtime(lock, 1000000);
  uint64_t before = pacer.cycles();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(pacer.cycles(), before) << "nothing runs while the owner holds the lock";
  hold.unlock();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::recursive_mutex> g(lock);
    if (pacer.cycles() > before || std::chrono::steady_clock::now() > deadline)
      break;
  }
  hold.lock();
  EXPECT_GT(pacer.cycles(), before);
  pacer.stopRealtime(); // while holding the lock: must not wait for it
}

} // namespace
} // namespace sim
