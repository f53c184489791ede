// Core state, halt, run, step, attach and reset through the debug registers.
#include <chrono>

#include "probe_test_support.h"

namespace {

// Checks DbgDev run control against the fake probe: how core status follows the simulated halt,
// reset-latch and lockup flags, the exact words written to the debug registers for halt, run,
// step, attach and the reset variants, and how long the halt wait lasts. Each test sets S() flags
// before a call, then checks the return code, the fake's state and the recorded writes. SetUp
// opens the device, shortens the pend-halt timeout and clears the records, so Writes() sees only
// the test's own traffic.
constexpr uint32_t kDhcsr = 0xE000EDF0;
constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kTrcEna = 1u << 24;
constexpr uint32_t kVcHardErr = 1u << 10;

} // namespace

class DbgDevRunControl : public ProbeTest {
protected:
  void SetUp() override {
    ProbeTest::SetUp();
    OpenQuiet();
    ASSERT_EQ(dev->GetCurrentMode(), DBGDEV_OK); // the reset line needs a known mode
    // 0.2 s, rather than the 2.0 s that a negative value selects, keeps the timeout tests fast;
    // the halt-wait test's 0.19 s lower bound depends on it.
    dev->SetPendHaltTimeout(0.2);
    S().records.clear();
  }
  // Values written to one debug register, in order.
  std::vector<uint32_t> Writes(uint32_t address) {
    std::vector<uint32_t> out;
    // Only records of command 0xF235 are read: field 3 is matched against the address and field 7
    // is collected in record order, so tests can compare whole sequences.
    for (const FakeRecord& r : S().Of(0xF235)) {
      if (r.U32(3) == address)
        out.push_back(r.U32(7));
    }
    return out;
  }
  static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }
};

TEST_F(DbgDevRunControl, CoreStatusDecodesDhcsr) {
  // Rows with two flags set fix the precedence: halted with the reset latch reads as reset, and
  // halted with lockup reads as halted.
  struct Case {
    bool halted, resetLatch, lockup;
    uint32_t expected;
  } cases[] = {
      {false, false, false, DBGDEV_CORE_RUNNING}, {true, false, false, DBGDEV_CORE_HALTED},
      {true, true, false, DBGDEV_CORE_RESET},     {false, false, true, DBGDEV_CORE_LOCKUP},
      {true, false, true, DBGDEV_CORE_HALTED},
  };
  for (const Case& c : cases) {
    S().halted = c.halted;
    S().resetLatch = c.resetLatch;
    S().lockup = c.lockup;
    uint32_t status = 99;
    ASSERT_EQ(dev->GetCoreStatus(&status, 0), DBGDEV_OK);
    EXPECT_EQ(status, c.expected);
  }
}

TEST_F(DbgDevRunControl, HaltRunAndStepWriteTheDocumentedWords) {
  ASSERT_EQ(dev->HaltCore(1, 0), DBGDEV_OK);
  EXPECT_TRUE(S().halted);
  ASSERT_EQ(dev->RunCore(1, 0), DBGDEV_OK);
  ASSERT_EQ(dev->RunCore(0, 0), DBGDEV_OK);
  EXPECT_FALSE(S().halted);
  // Three calls yield four words, so one of them writes DHCSR twice; the list fixes both the count
  // and the order.
  EXPECT_EQ(Writes(kDhcsr),
            (std::vector<uint32_t>{0xA05F0003, 0xA05F000B, 0xA05F0009, 0xA05F0001}));

  ASSERT_EQ(dev->HaltCore(1, 0), DBGDEV_OK);
  // With the core halted, one step in the fake moves the PC from 0x08000100 to 0x08000102 and
  // leaves the core halted.
  S().regs[15] = 0x08000100;
  S().records.clear();
  ASSERT_EQ(dev->StepCore(0, 0), DBGDEV_OK);
  EXPECT_EQ(S().regs[15], 0x08000102u);
  EXPECT_TRUE(S().halted);
  EXPECT_EQ(Writes(kDhcsr), (std::vector<uint32_t>{0xA05F0005, 0xA05F0003}));
  S().records.clear();
  ASSERT_EQ(dev->StepCore(1, 0), DBGDEV_OK);
  EXPECT_EQ(Writes(kDhcsr), (std::vector<uint32_t>{0xA05F000B, 0xA05F000D, 0xA05F0003}));
}

TEST_F(DbgDevRunControl, AttachEnablesDebugWithoutHalting) {
  S().halted = false;
  ASSERT_EQ(dev->EnableDebug(0), DBGDEV_OK);
  EXPECT_FALSE(S().halted);
  EXPECT_EQ(Writes(kDhcsr), (std::vector<uint32_t>{0xA05F0001}));
}

TEST_F(DbgDevRunControl, HaltOfCoreHeldInResetGives17) {
  S().heldInReset = true;
  EXPECT_EQ(dev->HaltCore(1, 0), DBGDEV_E_HELD_IN_RESET);
  EXPECT_TRUE(TraceLog::Contains("Target is held under reset"));
}

// The wait is measured on a monotonic clock in fractions of a second, not
// in whole seconds of the wall clock (which let a 0.2 s wait run a second).
TEST_F(DbgDevRunControl, HaltWaitEndsAfterThePendHaltTimeout) {
  // The fake then never reports halted, so HaltCore runs out the whole 0.2 s timeout; 0.19 allows
  // for clock granularity at the low end.
  S().ignoreHalt = true;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dev->HaltCore(1, 0), DBGDEV_E_NOT_HALTED);
  double took = Seconds(start);
  EXPECT_GE(took, 0.19);
  EXPECT_LT(took, 0.7);
  EXPECT_TRUE(TraceLog::Contains("neither HALTED nor under RESET"));
}

TEST_F(DbgDevRunControl, ResetKeepsTraceEnableAndOtherVectorCatches) {
  // DEMCR already has two bits set. The reset writes them back with bit 0 added, then writes the
  // original value again, so the bits set beforehand survive.
  S().demcr = kTrcEna | kVcHardErr;
  S().halted = true;
  ASSERT_EQ(dev->ResetTarget(0, 0, 1, 0), DBGDEV_OK);
  EXPECT_EQ(S().demcr, kTrcEna | kVcHardErr);
  EXPECT_EQ(Writes(kDemcr),
            (std::vector<uint32_t>{kTrcEna | kVcHardErr | 1, kTrcEna | kVcHardErr}));
  EXPECT_EQ(Writes(kAircr), (std::vector<uint32_t>{0x05FA0004}));
  EXPECT_TRUE(S().halted);
  EXPECT_EQ(S().regs[16], 0x01000000u);
}

TEST_F(DbgDevRunControl, CoreResetUsesVectReset) {
  ASSERT_EQ(dev->ResetTarget(0, 0, 0, 0), DBGDEV_OK);
  EXPECT_EQ(Writes(kAircr), (std::vector<uint32_t>{0x05FA0001}));
}

TEST_F(DbgDevRunControl, ResetPulseUsesTheResetLine) {
  // A fourth argument of 1 skips AIRCR entirely and sends one 0xF23C record with cdb[2] equal to
  // 2.
  ASSERT_EQ(dev->ResetTarget(0, 0, 1, 1), DBGDEV_OK);
  EXPECT_TRUE(Writes(kAircr).empty());
  auto pulses = S().Of(0xF23C);
  ASSERT_EQ(pulses.size(), 1u);
  EXPECT_EQ(pulses[0].cdb[2], 2);
}

TEST_F(DbgDevRunControl, ResetOfTargetHeldByTheLineReleasesIt) {
  // TargetHardReset leaves the fake held in reset. ResetTarget with a first argument of 1 then
  // sends one 0xF23C record with cdb[2] equal to 1, which releases the target and leaves it
  // halted.
  ASSERT_EQ(dev->TargetHardReset(0), DBGDEV_OK);
  S().records.clear();
  ASSERT_EQ(dev->ResetTarget(1, 0, 1, 0), DBGDEV_OK);
  EXPECT_TRUE(Writes(kAircr).empty());
  auto line = S().Of(0xF23C);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].cdb[2], 1);
  EXPECT_FALSE(S().heldInReset);
  EXPECT_TRUE(S().halted);
}

TEST_F(DbgDevRunControl, LockedUpCoreAfterResetIsHaltedByTheWorkaround) {
  S().lockupAfterReset = true;
  EXPECT_EQ(dev->ResetTarget(0, 0, 1, 0), DBGDEV_OK);
  EXPECT_TRUE(TraceLog::Contains("Workaround OK: device is now Halted"));
  S().ignoreHalt = true;
  EXPECT_EQ(dev->ResetTarget(0, 0, 1, 0), DBGDEV_E_NOT_HALTED);
  EXPECT_TRUE(TraceLog::Contains("Workaround KO"));
}

TEST_F(DbgDevRunControl, ResetWaitsForTheDebugPortToAnswerAgain) {
  S().aircrFailReads = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dev->ResetTarget(0, 0, 1, 0), DBGDEV_OK);
  EXPECT_GE(Seconds(start), 0.45);
}

TEST_F(DbgDevRunControl, WaitForResetTimesOutWith16) {
  // With a zero first argument and no reset latched, the call times out at once and the trace
  // reports 0 seconds; once the latch is set, the same call succeeds.
  EXPECT_EQ(dev->WaitForReset(0, 0), DBGDEV_E_RESET_NOT_SEEN);
  EXPECT_TRUE(TraceLog::Contains("System reset has not raised up after 0 seconds"));
  S().resetLatch = true;
  EXPECT_EQ(dev->WaitForReset(0, 0), DBGDEV_OK);
}

TEST_F(DbgDevRunControl, PendHaltTimeoutDefaults) {
  dev->SetPendHaltTimeout(-1);
  EXPECT_DOUBLE_EQ(dev->PendHaltTimeout(), 2.0);
  dev->SetPendHaltTimeout(0.5);
  EXPECT_DOUBLE_EQ(dev->PendHaltTimeout(), 0.5);
}
