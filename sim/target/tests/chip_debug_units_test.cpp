// The chip's debug units as a debugger drives them: FPB breakpoints, BKPT,
// DWT watchpoints, ITM/SWO, the ROM table, the debug and access ports and
// the bus view of flash and RAM.
#include <gtest/gtest.h>

#include <string>

#include "chip_fixture.h"

namespace sim::test {
namespace {

TEST(ChipFpb, BreakpointStopsBeforeItsInstructionEveryTime) {
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->advance(3000);
  c.halt();
  uint32_t tick = c.sym("tick");
  EXPECT_EQ((c.rd(kFpCtrl) >> 4) & 0xF, 6u);
  c.wr(kFpComp0, (tick & 0x1FFFFFFC) | ((tick & 2) ? 0x80000001u : 0x40000001u));
  c.wr(kFpCtrl, 3);
  c.run();
  c.runUntilStopped();
  ASSERT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.reg(15), tick);
  EXPECT_EQ(c.rd(kDfsr) & kDfsrBkpt, kDfsrBkpt);
  uint32_t count = c.rd(c.sym("counter"));

  // Resuming on the breakpoint stops there again at once.
  c.run();
  c.chip->advance();
  EXPECT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.reg(15), tick);
  EXPECT_EQ(c.rd(c.sym("counter")), count);

  // A step with the breakpoint in place does not move either.
  c.wr(kDfsr, 0xFFFFFFFF);
  c.step();
  EXPECT_EQ(c.reg(15), tick);
  EXPECT_EQ(c.rd(kDfsr) & kDfsrBkpt, kDfsrBkpt);

  // Stepping off it with the comparator disabled, then running with it
  // enabled again, comes back on the next call of tick().
  uint32_t comp = c.rd(kFpComp0);
  c.wr(kFpComp0, 0);
  c.step();
  EXPECT_NE(c.reg(15), tick);
  c.wr(kFpComp0, comp);
  c.run();
  c.runUntilStopped();
  EXPECT_EQ(c.reg(15), tick);
  EXPECT_EQ(c.rd(c.sym("counter")), count + 1);

  // A disabled unit breaks nowhere.
  c.wr(kFpCtrl, 2);
  c.run();
  c.chip->advance(20000);
  EXPECT_EQ(c.chip->state(), CoreState::Running);
}

TEST(ChipFpb, FirstRevisionCannotMatchAboveCodeRegionSecondCan) {
  LoadedChip v1 = LoadChip("m4f.chip");
  LoadedChip v2 = LoadChip("m33tz.chip");
  uint32_t rf1 = v1.sym("ram_function"), rf2 = v2.sym("ram_function");
  EXPECT_EQ(v1.rd(kFpCtrl) >> 28, 0u);
  EXPECT_EQ(v2.rd(kFpCtrl) >> 28, 1u);
  v1.halt();
  v1.wr(kFpComp0, (rf1 & 0x1FFFFFFC) | 0xC0000001u);
  v1.wr(kFpCtrl, 3);
  v1.run();
  v1.chip->advance(30000);
  EXPECT_EQ(v1.chip->state(), CoreState::Running);

  v2.halt();
  v2.wr(kFpComp0, rf2 | 1u);
  v2.wr(kFpCtrl, 3);
  v2.run();
  v2.runUntilStopped();
  ASSERT_EQ(v2.chip->state(), CoreState::Halted);
  EXPECT_EQ(v2.reg(15), rf2);
}

TEST(ChipBkpt, BreakpointInstructionHaltsOnItself) {
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->advance(2000); // past the start-up code, which clears the globals
  c.run();
  c.wr(c.sym("bkpt_request"), 1);
  c.runUntilStopped();
  ASSERT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.rd(kDfsr) & kDfsrBkpt, kDfsrBkpt);
  uint32_t pc = c.reg(15);
  uint32_t insn = 0;
  ASSERT_TRUE(c.chip->debugRead(pc, 2, insn));
  EXPECT_EQ(insn, 0xBE11u);
}

TEST(ChipBkpt, SoftwareBreakpointPatchedIntoRamCode) {
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->advance(3000);
  c.halt();
  uint32_t rf = c.sym("ram_function");
  uint32_t saved = 0;
  ASSERT_TRUE(c.chip->debugRead(rf, 2, saved));
  ASSERT_TRUE(c.chip->debugWrite(rf, 2, 0xBEBE));
  c.wr(0xE000EF58, rf); // ICIMVAU: the line of rf
  c.run();
  c.runUntilStopped();
  ASSERT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.reg(15), rf);
  ASSERT_TRUE(c.chip->debugWrite(rf, 2, saved));
  c.run();
  c.chip->advance(20000);
  EXPECT_EQ(c.chip->state(), CoreState::Running);
}

TEST(ChipDwt, WriteWatchpointStopsAfterTheStore) {
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->advance(3000);
  c.halt();
  uint32_t watched = c.sym("watched");
  c.wr(kDemcr, c.rd(kDemcr) | (1u << 24));
  EXPECT_EQ(c.rd(0xE0001000) >> 28, 4u);
  c.wr(kDwtComp0, watched);
  c.wr(kDwtMask0, 2);
  c.wr(kDwtFunc0, 6);
  c.run();
  c.runUntilStopped();
  ASSERT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.rd(kDfsr) & kDfsrDwtTrap, kDfsrDwtTrap);
  // The store is complete: the new value is in memory already.
  EXPECT_EQ(c.rd(watched), c.rd(c.sym("counter")) * 3u);
  uint32_t f = c.rd(kDwtFunc0);
  EXPECT_TRUE(f & (1u << 24)) << "MATCHED";
  EXPECT_FALSE(c.rd(kDwtFunc0) & (1u << 24)) << "MATCHED clears when read";
  uint32_t pc = c.reg(15);
  EXPECT_GT(pc, c.sym("tick"));
  // A read watchpoint on the same word does not fire on the store.
  c.wr(kDwtFunc0, 5);
  c.run();
  c.chip->advance(20000);
  EXPECT_EQ(c.chip->state(), CoreState::Running);
}

TEST(ChipDwt, Armv8mFunctionEncodingAndDebugAccessesNeverTrigger) {
  LoadedChip c = LoadChip("m33tz.chip");
  c.chip->advance(3000);
  c.halt();
  uint32_t watched = c.sym("watched");
  c.wr(kDemcr, c.rd(kDemcr) | (1u << 24));
  c.wr(kDwtComp0, watched);
  c.wr(kDwtFunc0, 0x815); // word, debug event, data address write
  EXPECT_EQ(c.rd(kDwtFunc0) & 0xFFF, 0x815u);
  c.wr(watched, 5); // a debugger access is not a core access
  EXPECT_FALSE(c.rd(kDwtFunc0) & (1u << 24));
  c.run();
  c.runUntilStopped();
  ASSERT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.rd(kDfsr) & kDfsrDwtTrap, kDfsrDwtTrap);
  EXPECT_TRUE(c.rd(kDwtFunc0) & (1u << 24));
}

TEST(ChipItm, StimulusWritesBecomeSwoPackets) {
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->discardSwo();
  for (int i = 0; i < 50 && c.chip->swoPending() < 20; ++i)
    c.chip->advance();
  std::vector<uint8_t> raw(c.chip->swoPending());
  raw.resize(c.chip->readSwo(raw.data(), raw.size()));
  ASSERT_GE(raw.size(), 18u);
  // One-byte instrumentation packets on port 0: header 0x01, then the byte.
  std::string text;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    ASSERT_EQ(raw[i], 0x01);
    text += char(raw[i + 1]);
  }
  EXPECT_EQ(text.substr(0, 8), "tick 16\n");
  EXPECT_EQ(c.chip->swoPending(), 0u);
}

TEST(ChipItm, NoTraceWithoutTrcena) {
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->advance(2000); // past the firmware's own ITM set-up
  c.wr(kDemcr, 0);
  c.chip->discardSwo();
  c.chip->advance(50000);
  EXPECT_EQ(c.chip->swoPending(), 0u);
}

TEST(ChipIdentity, RomTableCarriesDeviceIdAndMaker) {
  LoadedChip c = LoadChip("m4f.chip");
  uint32_t base = 0;
  ASSERT_TRUE(c.chip->readApRegister(0, 0xF8, base));
  EXPECT_EQ(base, 0xE00FF003u);
  uint32_t rom = base & ~0xFFFu;
  uint32_t pidr0 = c.rd(rom + 0xFE0), pidr1 = c.rd(rom + 0xFE4), pidr2 = c.rd(rom + 0xFE8);
  uint32_t pidr4 = c.rd(rom + 0xFD0);
  EXPECT_EQ(((pidr1 & 0xF) << 8) | pidr0, 0x6A4u);
  EXPECT_EQ(((pidr2 & 7) << 4) | (pidr1 >> 4), 0x4Bu);
  EXPECT_EQ(pidr4 & 0xF, 0x6u);
  EXPECT_TRUE(pidr2 & 8) << "JEDEC";
  EXPECT_EQ(c.rd(rom + 0xFF4) >> 4, 1u) << "component class: ROM table";
  EXPECT_EQ(c.rd(rom), 0xFFF0F003u) << "first entry: the SCS";
  EXPECT_EQ(c.rd(0xE000ED00), 0x410FC241u);
  EXPECT_EQ(c.rd(0xE0042000) & 0xFFF, 0x6A4u);
  uint32_t v = 0;
  EXPECT_TRUE(c.chip->readDpRegister(0, v));
  EXPECT_EQ(v, 0x2BA01477u);
  EXPECT_FALSE(c.chip->readDpRegister(0x24, v)) << "no TARGETID on a DPv1 port";
  EXPECT_FALSE(c.chip->readApRegister(1, 0xFC, v));

  LoadedChip tz = LoadChip("m33tz.chip");
  EXPECT_EQ(tz.rd(0xE000EFB8) & 0x30, 0x30u) << "DAUTHSTATUS: security extension";
  EXPECT_EQ((tz.rd(0xE000ED00) >> 4) & 0xFFF, 0xD21u);
  EXPECT_TRUE(tz.chip->readDpRegister(0x24, v));
}

TEST(ChipIdentity, IdWordsOutsideThePpbAreReadOnly) {
  ChipProfile p;
  std::string error;
  ASSERT_TRUE(ParseChipProfile("device_id = 0x6C0\nid_word = 0x40015800 0x100066A4\n", p, error))
      << error;
  auto chip = Chip::Create(p, error);
  ASSERT_TRUE(chip) << error;
  chip->powerOn();
  uint32_t v = 0;
  ASSERT_TRUE(chip->debugRead(0x40015800, 4, v));
  EXPECT_EQ(v & 0xFFF, 0x6A4u);
  EXPECT_TRUE(chip->debugWrite(0x40015800, 4, 0));
  ASSERT_TRUE(chip->debugRead(0x40015800, 4, v));
  EXPECT_EQ(v, 0x100066A4u);
  EXPECT_FALSE(chip->debugRead(0x40015804, 4, v)) << "only the word itself exists";
  EXPECT_FALSE(chip->debugRead(0xE0042000, 4, v) && v != 0) << "the default id word is replaced";
}

TEST(ChipBus, FlashIsReadOnlyAndUnmappedAddressesFault) {
  LoadedChip c = LoadChip("m4f.chip");
  uint32_t v = 0;
  ASSERT_TRUE(c.chip->debugRead(0x08000000, 4, v));
  EXPECT_EQ(v, 0x20020000u) << "initial stack pointer";
  uint32_t alias = 0;
  ASSERT_TRUE(c.chip->debugRead(0x00000004, 4, alias));
  ASSERT_TRUE(c.chip->debugRead(0x08000004, 4, v));
  EXPECT_EQ(alias, v) << "flash is also seen at 0";
  EXPECT_FALSE(c.chip->debugWrite(0x08000000, 4, 0));
  EXPECT_FALSE(c.chip->debugRead(0x60000000, 4, v));
  EXPECT_FALSE(c.chip->debugRead(0x20000001, 4, v)) << "misaligned";
  EXPECT_TRUE(c.chip->debugRead(0x20000001, 1, v));
  EXPECT_TRUE(c.chip->debugWrite(0x20000002, 2, 0xBEEF));
  EXPECT_TRUE(c.chip->debugRead(0x20000002, 2, v));
  EXPECT_EQ(v, 0xBEEFu);
}

TEST(ChipRegisters, CoreAndFpuRegistersOnlyWhileHalted) {
  LoadedChip c = LoadChip("m4f.chip");
  uint32_t v = 0;
  EXPECT_FALSE(c.chip->readCoreRegister(0, v)) << "running";
  c.halt();
  EXPECT_TRUE(c.chip->writeCoreRegister(0, 0x12345678));
  EXPECT_EQ(c.reg(0), 0x12345678u);
  EXPECT_TRUE(c.chip->writeCoreRegister(64, 0x3F800000));
  EXPECT_EQ(c.reg(64), 0x3F800000u);
  EXPECT_TRUE(c.chip->writeCoreRegister(20, 0x00000001)); // PRIMASK
  EXPECT_EQ(c.reg(20), 1u);
  EXPECT_EQ(c.reg(16) & 0x01000000u, 0x01000000u) << "Thumb bit";
  EXPECT_FALSE(c.chip->readCoreRegister(19, v)) << "reserved selector";
  EXPECT_FALSE(c.chip->readCoreRegister(24, v)) << "Armv8-M only";

  LoadedChip m3 = LoadChip("m3.chip");
  m3.halt();
  EXPECT_FALSE(m3.chip->readCoreRegister(64, v)) << "no FPU";

  LoadedChip tz = LoadChip("m33tz.chip");
  tz.halt();
  EXPECT_TRUE(tz.chip->writeCoreRegister(24, 0x20001000)); // MSP_NS
  EXPECT_EQ(tz.reg(24), 0x20001000u);
  EXPECT_EQ(tz.reg(26), tz.reg(17)) << "MSP_S is the running MSP";
}

// CONTROL (bits 31:24 of the special-register word) shows only the bits the
// core has: SFPA (bit 3) exists on Armv8-M alone, FPCA (bit 2) only with an
// FPU. The firmware's tick has run floating-point code before the halt, and
// a debugger's write of every bit keeps only those the core has.
TEST(ChipRegisters, ControlHoldsOnlyTheBitsOfItsCore) {
  struct Case {
    const char* profile;
    uint32_t afterFloatingPoint; // CONTROL once the firmware ran FP code
    uint32_t afterWritingAll;    // CONTROL after a write of 0xFF
  } cases[] = {
      {"m3.chip", 0x0, 0x3},
      {"m4f.chip", 0x4, 0x7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.profile);
    LoadedChip c = LoadChip(k.profile);
    c.chip->advance(20000);
    ASSERT_GT(c.rd(c.sym("counter")), 2u);
    c.halt();
    EXPECT_EQ(c.reg(20) >> 24, k.afterFloatingPoint);
    ASSERT_TRUE(c.chip->writeCoreRegister(20, 0xFF000000u));
    EXPECT_EQ(c.reg(20) >> 24, k.afterWritingAll);
  }
}

// DFSR as a debugger relies on it: each cause of a halt sets its own bit,
// which stays through later halts, runs and a system reset until the
// debugger writes it 1; a write clears only the bits written 1, and a halt
// request to a core already halted sets nothing.
TEST(ChipDfsr, EachHaltCauseSetsItsStickyBitUntilWrittenOne) {
  constexpr uint32_t kAll = 0x1F;
  LoadedChip c = LoadChip("m4f.chip");
  c.chip->advance(3000);
  c.halt();
  EXPECT_EQ(c.rd(kDfsr), kDfsrHalted) << "a halt request";
  c.wr(kDfsr, kAll);
  EXPECT_EQ(c.rd(kDfsr), 0u);
  c.halt();
  EXPECT_EQ(c.rd(kDfsr), 0u) << "a halt request to a halted core";

  c.step();
  EXPECT_EQ(c.rd(kDfsr), kDfsrHalted) << "a step";
  c.wr(kDfsr, kDfsrBkpt);
  EXPECT_EQ(c.rd(kDfsr), kDfsrHalted) << "only the bits written 1 clear";
  c.wr(kDfsr, kDfsrHalted);
  EXPECT_EQ(c.rd(kDfsr), 0u);

  // A breakpoint, hit again at once when the core resumes on it.
  const uint32_t tick = c.sym("tick");
  c.wr(kFpComp0, (tick & 0x1FFFFFFC) | ((tick & 2) ? 0x80000001u : 0x40000001u));
  c.wr(kFpCtrl, 3);
  c.run();
  c.runUntilStopped();
  EXPECT_EQ(c.rd(kDfsr), kDfsrBkpt) << "a breakpoint";
  c.wr(kDfsr, kAll);
  c.run();
  c.runUntilStopped();
  EXPECT_EQ(c.reg(15), tick);
  EXPECT_EQ(c.rd(kDfsr), kDfsrBkpt) << "the breakpoint the run started on";
  c.wr(kFpComp0, 0);

  // A watchpoint; the bit of the breakpoint before stays with it.
  c.wr(kDemcr, c.rd(kDemcr) | (1u << 24));
  c.wr(kDwtComp0, c.sym("watched"));
  c.wr(kDwtMask0, 2);
  c.wr(kDwtFunc0, 6);
  c.run();
  c.runUntilStopped();
  EXPECT_EQ(c.rd(kDfsr), kDfsrBkpt | kDfsrDwtTrap) << "a watchpoint";
  c.wr(kDwtFunc0, 0);
  c.wr(kDfsr, kAll);

  // A vector catch at the reset; a system reset leaves the other bits.
  c.step();
  c.wr(kDemcr, c.rd(kDemcr) | 1u);
  c.wr(kAircr, 0x05FA0004);
  c.runUntilStopped();
  EXPECT_EQ(c.rd(kDfsr), kDfsrHalted | kDfsrVcatch) << "a vector catch at the reset";
  c.wr(kDfsr, kAll);
  EXPECT_EQ(c.rd(kDfsr), 0u);
}

} // namespace
} // namespace sim::test
