#include "jtag_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trovik_sim::JtagChain;
using trovik_sim::JtagTapInfo;
using trovik_sim::TapState;

constexpr uint32_t kDp = 0x4BA00477u;
constexpr uint32_t kFpga = 0x0362D093u;

// Drives the chain bit by bit from a TMS text ("0110") with TDI held.
void Walk(JtagChain& c, const char* tms, bool tdi = false) {
  for (const char* p = tms; *p; p++) {
    c.Clock(*p == '1', tdi);
  }
}

// Shifts n bits (TDI from a 64-bit value, TMS high on the last one) in the
// Shift state the chain is in; gives TDO, first bit in bit 0.
uint64_t ShiftBits(JtagChain& c, unsigned n, uint64_t tdi) {
  uint64_t tdo = 0;
  for (unsigned i = 0; i < n; i++) {
    if (c.Clock(i == n - 1, ((tdi >> i) & 1u) != 0)) {
      tdo |= uint64_t{1} << i;
    }
  }
  return tdo;
}

// Test-Logic-Reset, then to Shift-DR.
void ResetToShiftDr(JtagChain& c) {
  Walk(c, "11111");
  Walk(c, "0100");
  ASSERT_EQ(c.state(), TapState::ShiftDr);
}

JtagChain TwoDevices() {
  return JtagChain({JtagTapInfo{kDp, 4, 0}, JtagTapInfo{kFpga, 6, 0x09}});
}

TEST(JtagChain, FiveTmsHighReachTestLogicResetFromEveryState) {
  // A path from Test-Logic-Reset into every state.
  const char* paths[] = {"",       "0",       "01",       "010",   "0100", "01001",
                         "010010", "0100101", "01001011", "011",   "0110", "01100",
                         "011001", "0110010", "01100101", "011011"};
  for (int s = 0; s < 16; s++) {
    JtagChain c;
    Walk(c, paths[s]);
    EXPECT_EQ(static_cast<int>(c.state()), s) << paths[s];
    Walk(c, "11111");
    EXPECT_EQ(c.state(), TapState::TestLogicReset)
        << trovik_sim::TapStateName(static_cast<TapState>(s));
  }
}

TEST(JtagChain, AfterResetTheDefaultChainShowsTheDebugPortIdcode) {
  JtagChain c;
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c.tap(0).irLength, 4u);
  ResetToShiftDr(c);
  EXPECT_EQ(ShiftBits(c, 32, 0), kDp);
}

TEST(JtagChain, IdcodesComeOutFirstDeviceFirstThenTdi) {
  JtagChain c = TwoDevices();
  ResetToShiftDr(c);
  uint64_t first = 0;
  for (unsigned i = 0; i < 64; i++) {
    first |= uint64_t{c.Clock(false, true)} << i;
  }
  EXPECT_EQ(static_cast<uint32_t>(first), kDp);
  EXPECT_EQ(static_cast<uint32_t>(first >> 32), kFpga);
  // What was shifted in arrives after both registers.
  EXPECT_EQ(ShiftBits(c, 32, 0), 0xFFFFFFFFu);
}

TEST(JtagChain, CaptureIrLoadsOneZeroIntoEveryInstructionRegister) {
  JtagChain c = TwoDevices();
  Walk(c, "11111");
  Walk(c, "01100");
  ASSERT_EQ(c.state(), TapState::ShiftIr);
  // 4 + 6 bits: 1000 from the first device, then 100000 from the second.
  EXPECT_EQ(ShiftBits(c, 10, 0x3FF), 0x011u);
}

TEST(JtagChain, BypassIsOneCapturedZeroPerDeviceAndIdcodeComesBack) {
  JtagChain c = TwoDevices();
  Walk(c, "11111");
  Walk(c, "01100");
  ShiftBits(c, 10, 0x3FF); // all ones: BYPASS in both
  Walk(c, "1100");         // Update-IR, Select-DR, Capture-DR, Shift-DR
  ASSERT_EQ(c.state(), TapState::ShiftDr);
  EXPECT_EQ(c.instruction(0), 0xFu);
  EXPECT_EQ(c.instruction(1), 0x3Fu);
  EXPECT_EQ(ShiftBits(c, 8, 0xFF), 0xFCu); // two captured zeros, then the ones
  Walk(c, "11100");                        // Update-DR, Select-DR, Select-IR, Capture-IR, Shift-IR
  // IDCODE into the second device only, BYPASS kept in the first.
  ShiftBits(c, 10, 0xFu | (0x09u << 4));
  Walk(c, "1100"); // Update-IR, then to Shift-DR
  EXPECT_EQ(c.instruction(1), 0x09u);
  uint64_t tdo = ShiftBits(c, 33, 0);
  EXPECT_EQ(tdo & 1u, 0u);                           // the bypass bit
  EXPECT_EQ(static_cast<uint32_t>(tdo >> 1), kFpga); // then the IDCODE
}

TEST(JtagChain, PauseKeepsTheRegisterBetweenShifts) {
  JtagChain c;
  ResetToShiftDr(c);
  uint64_t low = ShiftBits(c, 12, 0); // ends in Exit1-DR
  Walk(c, "010");                     // Pause, Exit2, Shift
  ASSERT_EQ(c.state(), TapState::ShiftDr);
  uint64_t high = ShiftBits(c, 20, 0);
  EXPECT_EQ(low | (high << 12), kDp);
}

TEST(JtagChain, ByteVectorsAreLeastSignificantBitFirst) {
  JtagChain c;
  // 5 bits to Test-Logic-Reset, 4 to Shift-DR, 32 IDCODE bits with TMS low,
  // 3 more: 44 bits in 6 bytes.
  std::vector<uint8_t> tms(6, 0), tdi(6, 0), tdo(6, 0xAA);
  for (int i = 0; i < 5; i++) {
    tms[i / 8] |= 1u << (i % 8);
  }
  tms[0] |= 1u << 6; // 0100 after the five ones: bit 5 = 0, bit 6 = 1, bits 7, 8 = 0
  c.Shift(tms.data(), tdi.data(), tdo.data(), 44);
  uint64_t out = 0;
  for (int i = 0; i < 6; i++) {
    out |= uint64_t{tdo[i]} << (8 * i);
  }
  EXPECT_EQ(static_cast<uint32_t>(out >> 9), kDp);
  EXPECT_EQ(tdo[5] & 0xF0, 0) << "unused bits of the last byte are cleared";
  uint8_t untouched = 0x55;
  c.Shift(tms.data(), tdi.data(), &untouched, 0);
  EXPECT_EQ(untouched, 0x55);
}

TEST(JtagChain, ParseDeviceCases) {
  const struct {
    const char* text;
    bool ok;
    uint32_t idcode;
    unsigned ir;
    uint32_t instr; // after construction of a chain
  } cases[] = {
      {"0x4BA00477 4", true, kDp, 4, 0xE},
      {"0x0362D093 6 0x09", true, kFpga, 6, 0x09},
      {"  0x1 32  ", true, 1, 32, 0xFFFFFFFE},
      {"0x4BA00477", false, 0, 0, 0},
      {"0x4BA00477 1", false, 0, 0, 0},
      {"0x4BA00477 33", false, 0, 0, 0},
      {"0x4BA00476 4", false, 0, 0, 0},     // bit 0 of an IDCODE is 1
      {"0x4BA00477 4 0xF", false, 0, 0, 0}, // BYPASS
      {"0x4BA00477 4 0x10", false, 0, 0, 0},
      {"0x1FFFFFFFF 4", false, 0, 0, 0},
      {"-1 4", false, 0, 0, 0},
      {"x 4", false, 0, 0, 0},
      {"1 4 5 6", false, 0, 0, 0},
  };
  for (const auto& t : cases) {
    JtagTapInfo s;
    std::string err;
    EXPECT_EQ(JtagChain::ParseDevice(t.text, &s, &err), t.ok) << t.text << ": " << err;
    if (t.ok) {
      JtagChain c({s});
      EXPECT_EQ(c.tap(0).idcode, t.idcode);
      EXPECT_EQ(c.tap(0).irLength, t.ir);
      EXPECT_EQ(c.instruction(0), t.instr);
    } else {
      EXPECT_FALSE(err.empty()) << t.text;
    }
  }
}

} // namespace
