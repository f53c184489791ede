#include "sys/sys.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// The only test of this executable: the time bases are taken by the first
// query of the process.
TEST(SysTime, BasesStartAtZeroAndCountInMicrosecondsAndMilliseconds) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SYS_TIME_GetTicks(), 0u);
  EXPECT_EQ(SYS_TIME_GetMs(), 0u);
  SYS_Sleep(30);
  U64 ticks = SYS_TIME_GetTicks();
  EXPECT_GT(ticks, 0u);
  // Both readings come before the reference, so time lost to the scheduler
  // between them only widens the reference, never the bases.
  U64 us = SYS_TIME_GetUsSince(0);
  U32 ms = SYS_TIME_GetMs();
  U64 realUs = (U64)std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
  EXPECT_GE(us, 30000u);
  EXPECT_LE(us, realUs + 1000);
  EXPECT_GE(ms, 30u);
  EXPECT_LE(ms, realUs / 1000 + 2);
  EXPECT_GE(SYS_TIME_GetTicks(), ticks);
}

TEST(SysTime, ConversionKeepsEveryMicrosecondAfterHours) {
  // Ticks are nanoseconds here; a single-precision rate would be off by
  // many milliseconds at this size.
  const U64 tenHoursAnd1Us = 36000ull * 1000000000ull + 1000;
  EXPECT_EQ(SYS_TIME_TicksToUs(tenHoursAnd1Us), 36000000001ull);
  EXPECT_EQ(SYS_TIME_TicksToUs(999), 0u);
  EXPECT_EQ(SYS_TIME_TicksToUs(UINT64_MAX), UINT64_MAX / 1000);
}

} // namespace
