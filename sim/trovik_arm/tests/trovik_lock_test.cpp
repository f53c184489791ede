// One lock serialises every export; TROVIKARM_Lock holds it across calls;
// check.overlap records a call that starts while another thread is inside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "trovik_harness.h"

namespace sim::trovik::test {
namespace {

TEST(TrovikLock, TwoThreadsNeverInterleave) {
  StateDir dir;
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  auto worker = [&lib](U32 address) {
    for (int i = 0; i < 200; ++i) {
      U32 v = address + U32(i);
      lib.TROVIKARM_WriteU32(address, v);
      U32 back = 0;
      lib.TROVIKARM_ReadMem(address, 4, &back);
    }
  };
  std::thread a(worker, 0x20010000), b(worker, 0x20010100);
  a.join();
  b.join();
  // Every line whole: no call's line broken by another's.
  for (const auto& line : dir.calls())
    EXPECT_TRUE(line.rfind("TROVIKARM_", 0) == 0 && line.find(" = ") != std::string::npos)
        << line;
  EXPECT_EQ(dir.calls().size(), 1u + 2 * 2 * 200);
  EXPECT_TRUE(dir.events("! overlap: ").empty()) << "no check without check.overlap";
}

TEST(TrovikLock, LockHoldsOtherThreadsOutUntilUnlock) {
  StateDir dir;
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  ASSERT_EQ(lib.TROVIKARM_Lock(), 0);
  std::atomic<bool> done{false};
  std::thread other([&] {
    lib.TROVIKARM_GetSN();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done) << "the call waits for the lock";
  EXPECT_EQ(lib.TROVIKARM_GetSN(), 600012345) << "the holder's own calls go on";
  ASSERT_EQ(lib.TROVIKARM_Unlock(), 0);
  other.join();
  EXPECT_TRUE(done);
  auto calls = dir.calls();
  EXPECT_EQ(calls.back(), "TROVIKARM_GetSN() = 600012345") << "after the unlock";
}

TEST(TrovikLock, OverlapCheckRecordsACallStartingWhileAnotherIsInside) {
  OpenProbe p("check.overlap = yes\n");
  TrovikLib& lib = p.lib;
  StateDir& dir = p.dir;
  // One thread alone never overlaps, nested calls included.
  for (int i = 0; i < 10; ++i)
    lib.TROVIKARM_GetSN();
  ASSERT_EQ(lib.TROVIKARM_Lock(), 0);
  lib.TROVIKARM_GetSN();
  EXPECT_TRUE(dir.events("! overlap: ").empty());
  // A second thread starting a call while the first holds the probe: the
  // holder's own calls write what was seen.
  std::thread other([&lib] { lib.TROVIKARM_IsHalted(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (dir.events("! overlap: ").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lib.TROVIKARM_GetSN();
  }
  ASSERT_EQ(lib.TROVIKARM_Unlock(), 0);
  other.join();
  auto overlaps = dir.events("! overlap: ");
  ASSERT_EQ(overlaps.size(), 1u);
  EXPECT_NE(overlaps[0].find("TROVIKARM_IsHalted"), std::string::npos) << overlaps[0];
}

} // namespace
} // namespace sim::trovik::test
