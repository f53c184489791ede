// TROVIK_JTAG_StoreGetRaw through the loaded stand-in library.
#include <gtest/gtest.h>

#include "trovik_harness.h"

namespace sim::trovik::test {
namespace {

// 5 x TMS high (Test-Logic-Reset), 0100 to Shift-DR, then 64 bits with TMS
// low: 73 bits. Gives the 64 bits read after the first 9.
uint64_t ReadIdcodes(TrovikLib& lib, int* result) {
  // After the five ones, bits 5 to 8 (0, 1, 0, 0) walk Run-Test/Idle, Select-DR, Capture-DR and
  // Shift-DR.
  uint8_t tms[10] = {0x5F, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // bits 0-4 and 6
  uint8_t tdi[10] = {0};
  uint8_t tdo[10] = {0};
  *result = lib.TROVIK_JTAG_StoreGetRaw(tdi, tdo, tms, 73);
  uint64_t v = 0;
  // The first 9 TDO bits fall in the TMS walk, so IDCODE bit i is stream bit 9 + i. The first
  // device's IDCODE lands in the low 32 bits.
  for (int i = 0; i < 64; i++) {
    int bit = 9 + i;
    v |= uint64_t((tdo[bit / 8] >> (bit % 8)) & 1u) << i;
  }
  return v;
}

TEST(TrovikJtag, ShiftsNeedAnOpenProbeOnJtag) {
  StateDir dir;
  TrovikLib lib;
  int r;
  ReadIdcodes(lib, &r);
  EXPECT_LT(r, 0) << "no probe open";
  ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  EXPECT_EQ(lib.TROVIK_TIF_Select(1), 0);
  ReadIdcodes(lib, &r);
  EXPECT_LT(r, 0) << "SWD selected";
  EXPECT_EQ(lib.TROVIK_TIF_Select(0), 0);
  EXPECT_EQ(uint32_t(ReadIdcodes(lib, &r)), 0x4BA00477u) << "the chip's JTAG-DP";
  EXPECT_EQ(r, 0);
  // A zero-length shift succeeds with null vectors; eight bits with null vectors fail.
  EXPECT_EQ(lib.TROVIK_JTAG_StoreGetRaw(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_LT(lib.TROVIK_JTAG_StoreGetRaw(nullptr, nullptr, nullptr, 8), 0);
  // 0x49 is the 73-bit count. Entry 3 is the shift under SWD and entry 5 the one after JTAG was
  // selected again.
  EXPECT_EQ(dir.calls()[3], "TROVIK_JTAG_StoreGetRaw(ptr, ptr, ptr, 0x49) = -1");
  EXPECT_EQ(dir.calls()[5], "TROVIK_JTAG_StoreGetRaw(ptr, ptr, ptr, 0x49) = 0");
  lib.TROVIK_Close();
}

TEST(TrovikJtag, TheProfileChainListsFromTdi) {
  StateDir dir;
  // The chain is listed from TDI, so the FPGA sits nearest TDI and its IDCODE arrives after the
  // debug port's.
  dir.write("a.trovik", "serial = 5\njtag_chain = 0x0362D093:6 0x4BA00477:4\n");
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  int r;
  uint64_t ids = ReadIdcodes(lib, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(uint32_t(ids), 0x4BA00477u);
  EXPECT_EQ(uint32_t(ids >> 32), 0x0362D093u);
  lib.TROVIK_Close();
}

TEST(TrovikJtag, TheFaultKnobFailsShiftsAfterNUntilTheNextOpen) {
  StateDir dir;
  dir.write("a.trovik", "serial = 5\nfault.jtag_after = 2\n");
  TrovikLib lib;
  // Each open restarts the fault count. Per open, two shifts succeed and the third fails, and each
  // failure logs one error.
  for (int open = 0; open < 2; open++) {
    ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
    int r;
    EXPECT_EQ(uint32_t(ReadIdcodes(lib, &r)), 0x4BA00477u);
    EXPECT_EQ(r, 0);
    ReadIdcodes(lib, &r);
    EXPECT_EQ(r, 0);
    ReadIdcodes(lib, &r);
    EXPECT_LT(r, 0) << "the third shift";
    lib.TROVIK_Close();
  }
  EXPECT_EQ(dir.events("! error: ").size(), 2u);
}

} // namespace
} // namespace sim::trovik::test
