// Run control of the simulated chip: running real firmware, halt, step,
// resets with vector catch, the reset line, lock-up and determinism.
#include <gtest/gtest.h>

#include "chip_fixture.h"

namespace sim::test {
namespace {

// Parameterised on a profile file name, so each TEST_P below runs once for every profile in the
// instantiation that follows.
class ChipOnEveryCore : public ::testing::TestWithParam<const char*> {};

TEST_P(ChipOnEveryCore, FirmwareRunsAndCountsTicks) {
  LoadedChip c = LoadChip(GetParam());
  ASSERT_TRUE(c.chip);
  EXPECT_EQ(c.chip->state(), CoreState::Running);
  // advance takes an instruction budget: after 20000 instructions the counter must exceed 10, and
  // a second budget must raise it further.
  c.chip->advance(20000);
  uint32_t first = c.rd(c.sym("counter"));
  EXPECT_GT(first, 10u);
  c.chip->advance(20000);
  EXPECT_GT(c.rd(c.sym("counter")), first);
  // The RAM function ran too: ram_result = counter * 2 + 1 of some tick.
  EXPECT_EQ(c.rd(c.sym("ram_result")) & 1u, 1u);
}

TEST_P(ChipOnEveryCore, HaltStopsTheCoreAndStepRetiresOneInstruction) {
  LoadedChip c = LoadChip(GetParam());
  ASSERT_TRUE(c.chip);
  c.chip->advance(5000);
  // A halt must show up in three places at once: S_HALT and S_REGRDY in DHCSR, and HALTED in DFSR.
  c.halt();
  EXPECT_EQ(c.chip->state(), CoreState::Halted);
  uint32_t dhcsr = c.rd(kDhcsr);
  EXPECT_TRUE(dhcsr & kSHalt);
  EXPECT_TRUE(dhcsr & (1u << 16)); // S_REGRDY
  EXPECT_EQ(c.rd(kDfsr) & kDfsrHalted, kDfsrHalted);
  uint32_t count = c.rd(c.sym("counter"));
  // A halted core spends none of the budget, so the counter stays unchanged after 50000
  // instructions' worth of advance.
  c.chip->advance(50000);
  EXPECT_EQ(c.rd(c.sym("counter")), count) << "a halted core does not run";

  uint32_t pc = c.reg(15);
  uint64_t before = c.chip->instructionCount();
  c.rd(kDhcsr); // clear the sticky retire bit
  // The step must retire exactly one instruction: the count rises by 1, the PC moves and the core
  // stays halted.
  c.step();
  EXPECT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.chip->instructionCount(), before + 1);
  EXPECT_NE(c.reg(15), pc);
  uint32_t afterStep = c.rd(kDhcsr);
  EXPECT_TRUE(afterStep & kSRetire);
  EXPECT_TRUE(afterStep & 2u) << "C_HALT reads back set after a step";
  EXPECT_FALSE(c.rd(kDhcsr) & kSRetire) << "the retire bit clears when read";

  c.run();
  c.chip->advance(20000);
  EXPECT_GT(c.rd(c.sym("counter")), count);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ChipOnEveryCore,
                         ::testing::Values("m3.chip", "m4f.chip", "m33tz.chip"));

// Bit 0 of DEMCR (VC_CORERESET) is armed while halted; the AIRCR write carries the key 0x05FA in
// bits 31:16 with SYSRESETREQ (bit 2), and the reset completes within that write.
TEST(ChipReset, SystemResetWithVectorCatchHaltsAtTheResetVector) {
  LoadedChip c = LoadChip("m4f.chip");
  c.halt();
  c.wr(kDemcr, 1);
  c.wr(kAircr, 0x05FA0004);
  EXPECT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.reg(15), c.sym("Reset_Handler"));
  // Register 17 is MSP in the debug register numbering; the reset reloads it along with the PC.
  EXPECT_EQ(c.reg(17), 0x20020000u);
  EXPECT_EQ(c.rd(kDfsr) & kDfsrVcatch, kDfsrVcatch);
  uint32_t first = c.rd(kDhcsr);
  EXPECT_TRUE(first & kSReset);
  EXPECT_TRUE(first & kSHalt);
  EXPECT_FALSE(c.rd(kDhcsr) & kSReset) << "S_RESET_ST clears when read";
  c.wr(kDfsr, 0xFFFFFFFF);
  EXPECT_EQ(c.rd(kDfsr), 0u) << "DFSR is write-one-to-clear";
}

TEST(ChipReset, AircrWithoutKeyIsIgnored) {
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->advance(20000);
  c.halt();
  uint32_t pc = c.reg(15);
  // The same SYSRESETREQ bit without the key in bits 31:16 must change nothing, so the PC read
  // after the write matches the one before.
  c.wr(kAircr, 0x00000004);
  EXPECT_EQ(c.reg(15), pc);
}

TEST(ChipReset, ResetLineHoldsTheCoreUntilReleased) {
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->advance(5000);
  c.chip->setResetLine(true);
  EXPECT_EQ(c.chip->state(), CoreState::HeldInReset);
  // Every read reports the reset while the line is held.
  EXPECT_TRUE(c.rd(kDhcsr) & kSReset);
  EXPECT_TRUE(c.rd(kDhcsr) & kSReset);
  c.halt(); // a halt request cannot take effect in reset
  EXPECT_EQ(c.chip->state(), CoreState::HeldInReset);
  // A vector catch armed while the line is held takes effect on release, so the core halts at
  // Reset_Handler instead of running.
  c.wr(kDemcr, 1);
  c.chip->setResetLine(false);
  EXPECT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.reg(15), c.sym("Reset_Handler"));
}

TEST(ChipFault, FaultLocksTheCoreUpAndHaltLeavesLockup) {
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->advance(2000);
  c.wr(c.sym("fault_request"), 1);
  c.runUntilStopped();
  EXPECT_EQ(c.chip->state(), CoreState::LockedUp);
  EXPECT_TRUE(c.rd(kDhcsr) & kSLockup);
  EXPECT_TRUE(c.rd(0xE000ED28) & (1u << 9)) << "CFSR.PRECISERR";
  EXPECT_TRUE(c.rd(0xE000ED28) & (1u << 15)) << "CFSR.BFARVALID";
  EXPECT_EQ(c.rd(0xE000ED38), 0x60000000u) << "BFAR: the store's address";
  // A halt request takes the core out of lock-up into Halted, and S_LOCKUP then reads clear.
  c.halt();
  EXPECT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_FALSE(c.rd(kDhcsr) & kSLockup);
  uint32_t pc = c.reg(15);
  EXPECT_GT(pc, c.sym("tick"));
  EXPECT_LT(pc, c.sym("tick") + 0x100);
}

TEST(ChipFault, HardFaultVectorCatchHaltsInsteadOfLockingUp) {
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->advance(2000); // past the start-up code, which clears the globals
  c.run();               // C_DEBUGEN
  // Bit 10 of DEMCR is VC_HARDERR, so the same fault halts with DFSR.VCATCH set instead of locking
  // up.
  c.wr(kDemcr, 1u << 10);
  c.wr(c.sym("fault_request"), 1);
  c.runUntilStopped();
  EXPECT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.rd(kDfsr) & kDfsrVcatch, kDfsrVcatch);
}

// Two chips given identical calls must agree on instruction count and RAM, so results depend only
// on the calls made.
TEST(ChipTime, SameCallsGiveTheSameState) {
  LoadedChip a = LoadChip("m4f.chip");
  LoadedChip b = LoadChip("m4f.chip");
  for (LoadedChip* c : {&a, &b}) {
    c->chip->advance(12345);
    c->halt();
    c->step();
    c->run();
    c->chip->advance(777);
  }
  EXPECT_EQ(a.chip->instructionCount(), b.chip->instructionCount());
  EXPECT_EQ(a.rd(a.sym("counter")), b.rd(b.sym("counter")));
  EXPECT_EQ(a.rd(a.sym("ramp")), b.rd(b.sym("ramp")));
}

// A budget of no instructions runs none. The emulator takes a count of 0
// for no bound at all, and drops all its translated code when its counter
// goes away: a breakpoint on tick ends such a run here.
TEST(ChipTime, AnAdvanceOfNoInstructionsRunsNone) {
  LoadedChip c = LoadChip("m4f.chip");
  ASSERT_TRUE(c.chip);
  c.chip->advance(5000);
  const uint32_t tick = c.sym("tick");
  // FP_COMP takes address bits 28:2 plus a halfword select in bits 31:30 and enable bit 0. For
  // tick = 0x08000122, bit 1 is set, so the value is 0x08000120 | 0x80000001 = 0x88000121. kFpCtrl
  // = 3 sets KEY and ENABLE.
  c.wr(kFpComp0, (tick & 0x1FFFFFFC) | ((tick & 2) ? 0x80000001u : 0x40000001u));
  c.wr(kFpCtrl, 3);
  const uint64_t before = c.chip->instructionCount();
  c.chip->advance(0);
  EXPECT_EQ(c.chip->instructionCount(), before);
  EXPECT_EQ(c.chip->state(), CoreState::Running);
  // The breakpoint must still be armed after the empty advance, so the next run stops with the PC
  // exactly at tick.
  c.runUntilStopped();
  EXPECT_EQ(c.chip->state(), CoreState::Halted) << "a budget still runs to the breakpoint";
  EXPECT_EQ(c.reg(15), tick);
}

TEST(ChipPower, PoweredOffChipAnswersNothing) {
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->powerOff();
  uint32_t v = 0;
  // While powered off, both memory reads and DP register reads fail; after powerOn the core runs
  // again from an instruction count of 0.
  EXPECT_FALSE(c.chip->debugRead(0x20000000, 4, v));
  EXPECT_FALSE(c.chip->readDpRegister(0, v));
  c.chip->powerOn();
  EXPECT_EQ(c.chip->state(), CoreState::Running);
  EXPECT_EQ(c.chip->instructionCount(), 0u);
}

} // namespace
} // namespace sim::test
