// IT blocks across the ends of runs: however a host slices the core's time
// (a quantum per request, the realtime pacer's slices, a sampler's due
// times, a debugger's halt), the instructions of an IT block keep their
// conditions, as on a core that saves ITSTATE across a halt.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "chip_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kCodeAddress = 0x20010000; // RAM, away from the firmware's data
constexpr uint32_t kDataAddress = 0x20011000;
constexpr uint32_t kLoops = 1000;
// What the loop writes: five words at kDataAddress.
constexpr unsigned kDataWords = 5;

// A loop whose IT block sets the flags its own later instructions test and
// ends in a conditional call: r0 counts up to r7; when r0 & 3 and r0 & 4
// are both non-zero the block counts in r1 and stores r1 in the second
// word, otherwise it calls `side`, which counts its calls in the third. An
// instruction of the block run once too often, or run when its condition
// fails, shows in a count.
//   loop: adds r0, r0, #1          side: ldr  r2, [r6, #8]
//         ands.w r4, r0, #3              adds r2, r2, #1
//         ittte ne                       str  r2, [r6, #8]
//         andsne.w r5, r0, #4            bx   lr
//         addne r1, r1, #1
//         strne r1, [r6, #4]
//         bleq side
//         str r0, [r6, #16]
//         cmp r0, r7
//         bne loop
//         bkpt #0x22
constexpr std::array<uint16_t, 18> kItLoop = {
    0x3001, 0xf010, 0x0403, 0xbf1d, 0xf010, 0x0504, 0x3101, 0x6071, 0xf000,
    0xf804, 0x6130, 0x42b8, 0xd1f2, 0xbe22, 0x68b2, 0x3201, 0x60b2, 0x4770};
constexpr uint32_t kBlockFirst = kCodeAddress + 8, kBlockEnd = kCodeAddress + 0x14;
constexpr uint32_t kBkptAddress = kCodeAddress + 0x1a;

struct LoopEnd {
  std::array<uint32_t, kDataWords> data{};
  uint32_t r0 = 0, r1 = 0, pc = 0;
  bool operator==(const LoopEnd&) const = default;
};

// Halts the firmware, puts the loop into RAM and starts it there.
void StartLoop(LoadedChip& c) {
  c.chip->debugWrite(kDhcsr, 4, kDbgKey | 3);
  for (size_t i = 0; i < kItLoop.size(); ++i)
    ASSERT_TRUE(c.chip->debugWrite(kCodeAddress + 2 * uint32_t(i), 2, kItLoop[i]));
  for (unsigned i = 0; i < kDataWords; ++i)
    c.wr(kDataAddress + 4 * i, 0);
  for (unsigned r = 0; r <= 12; ++r)
    ASSERT_TRUE(c.chip->writeCoreRegister(r, 0));
  ASSERT_TRUE(c.chip->writeCoreRegister(6, kDataAddress));
  ASSERT_TRUE(c.chip->writeCoreRegister(7, kLoops));
  ASSERT_TRUE(c.chip->writeCoreRegister(15, kCodeAddress));
  ASSERT_TRUE(c.chip->writeCoreRegister(16, 0x01000000));
  c.run();
}

LoopEnd EndOfLoop(LoadedChip& c) {
  LoopEnd e;
  for (unsigned i = 0; i < kDataWords; ++i)
    e.data[i] = c.rd(kDataAddress + 4 * i);
  e.r0 = c.reg(0);
  e.r1 = c.reg(1);
  e.pc = c.reg(15);
  return e;
}

// Runs the loop to its breakpoint in slices of `slice` instructions; with
// `halting`, the debugger halts the core after every slice, reads the xPSR
// and lets it run on.
LoopEnd RunLoop(uint64_t slice, bool halting) {
  LoadedChip c = LoadChip("m4f.chip");
  EXPECT_TRUE(c.chip);
  if (!c.chip)
    return {};
  StartLoop(c);
  // Bounded: the loop takes about 10 instructions a round.
  for (uint64_t n = 0; n < 100 * kLoops && c.chip->state() == CoreState::Running; ++n) {
    c.chip->advance(slice);
    if (!halting || c.chip->state() != CoreState::Running)
      continue;
    c.halt();
    uint32_t pc = c.reg(15), xpsr = c.reg(16);
    if (pc >= kBlockFirst && pc < kBlockEnd) {
      EXPECT_NE(xpsr & 0x0600FC00u, 0u)
          << "halted inside the IT block at " << std::hex << pc << " with no ITSTATE";
    }
    c.run();
  }
  EXPECT_EQ(c.chip->state(), CoreState::Halted);
  return EndOfLoop(c);
}

TEST(ChipItBlock, TheLoopRunWholeGivesTheExpectedResult) {
  LoopEnd whole = RunLoop(1000000, false);
  EXPECT_EQ(whole.pc, kBkptAddress);
  EXPECT_EQ(whole.r0, kLoops);
  EXPECT_EQ(whole.r1, 375u); // the counts with r0 & 3 and r0 & 4 set
  EXPECT_EQ(whole.data[1], 375u);
  EXPECT_EQ(whole.data[2], 625u); // the other counts: calls of `side`
  EXPECT_EQ(whole.data[4], kLoops);
}

// Every slice length up to twice a round's length, so runs end at every
// instruction of the block, and a few longer ones.
TEST(ChipItBlock, SlicedRunsGiveTheResultOfAWholeRun) {
  LoopEnd whole = RunLoop(1000000, false);
  std::vector<uint64_t> slices;
  for (uint64_t s = 1; s <= 24; ++s)
    slices.push_back(s);
  for (uint64_t s : {31, 97, 1000, 10000})
    slices.push_back(s);
  for (uint64_t s : slices) {
    LoopEnd sliced = RunLoop(s, false);
    EXPECT_TRUE(sliced == whole) << "slices of " << s << ": counts " << sliced.r1 << " and "
                                 << sliced.data[2] << " instead of " << whole.r1 << " and "
                                 << whole.data[2];
  }
}

TEST(ChipItBlock, ADebuggerHaltBetweenSlicesSeesAndKeepsTheItState) {
  LoopEnd whole = RunLoop(1000000, false);
  for (uint64_t s : {5, 7, 9, 13}) {
    LoopEnd halted = RunLoop(s, true);
    EXPECT_TRUE(halted == whole) << "slices of " << s << " with halts";
  }
}

// A debugger's breakpoint on an instruction of the block (and on the IT
// instruction itself): the core halts before that instruction, nothing of
// the block run twice, with the block's ITSTATE in the xPSR; the debugger
// steps off it and runs on, fifty times, then runs to the end without it.
// On the M33, whose breakpoint unit matches RAM addresses too.
TEST(ChipItBlock, ABreakpointInTheBlockHaltsBeforeItsInstructionAndTheLoopStaysRight) {
  LoopEnd whole = RunLoop(1000000, false);
  constexpr uint32_t kFpCtrl = 0xE0002000, kFpComp0 = 0xE0002008;
  for (uint32_t offset : {6u, 8u, 0xCu, 0xEu, 0x10u}) {
    LoadedChip c = LoadChip("m33.chip");
    ASSERT_TRUE(c.chip);
    StartLoop(c);
    const uint32_t bp = kCodeAddress + offset;
    c.wr(kFpComp0, bp | 1u);
    c.wr(kFpCtrl, 3);
    int hits = 0;
    for (int n = 0; n < 100000 && hits < 50; ++n) {
      c.chip->advance(7);
      if (c.chip->state() != CoreState::Halted)
        continue;
      ++hits;
      ASSERT_EQ(c.reg(15), bp) << "breakpoint at +" << offset;
      EXPECT_TRUE(c.rd(kDfsr) & kDfsrBkpt);
      if (offset != 6) {
        EXPECT_NE(c.reg(16) & 0x0600FC00u, 0u) << "no ITSTATE at +" << offset;
      }
      c.wr(kFpCtrl, 2); // off, step, on again, run
      c.step();
      c.wr(kFpCtrl, 3);
      c.run();
    }
    EXPECT_EQ(hits, 50) << "breakpoint at +" << offset;
    c.wr(kFpCtrl, 2);
    c.run();
    for (int n = 0; n < 100000 && c.chip->state() == CoreState::Running; ++n)
      c.chip->advance(7);
    ASSERT_EQ(c.chip->state(), CoreState::Halted);
    LoopEnd end = EndOfLoop(c);
    EXPECT_TRUE(end == whole) << "breakpoint at +" << offset << ": counts " << end.r1 << " and "
                              << end.data[2] << " instead of " << whole.r1 << " and "
                              << whole.data[2];
  }
}

// The sampling firmware's self-check: a software double multiply (IT
// blocks ending in conditional calls) worked out again and again, whatever
// the slice length, on every core.
struct SelfCheckCase {
  const char* profile;
  const char* firmware;
};

class ChipSelfCheck : public ::testing::TestWithParam<SelfCheckCase> {};

TEST_P(ChipSelfCheck, FirmwareCountsNoMismatchHoweverTheRunIsSliced) {
  for (uint64_t slice : {5, 7, 10, 13, 17, 50, 1000, 10000}) {
    ChipProfile p;
    std::string error;
    ASSERT_TRUE(
        LoadChipProfile(std::string(SIM_PROFILE_DIR) + "/" + GetParam().profile, p, error))
        << error;
    p.firmware = GetParam().firmware;
    LoadedChip c;
    ASSERT_TRUE(c.elf.load(std::string(SIM_FIRMWARE_DIR) + "/" + p.firmware, error)) << error;
    c.chip = Chip::Create(p, error);
    ASSERT_TRUE(c.chip) << error;
    std::vector<uint8_t> image;
    ASSERT_TRUE(Chip::BuildFlashImage(p, c.elf, image, error)) << error;
    c.chip->setFlash(image);
    c.chip->powerOn();
    // The start-up code clears the globals: the first tick is past it.
    for (int n = 0; n < 1000 && c.rd(c.sym("counter")) == 0; ++n)
      c.chip->advance(1000);
    ASSERT_NE(c.rd(c.sym("counter")), 0u);
    c.wr(c.sym("selfcheck_rounds"), 4);
    const uint32_t wanted = 8000, done = c.sym("selfcheck_done");
    // Bounded: a round takes a few hundred instructions.
    for (uint64_t n = 0; n < 50000000 / slice && c.rd(done) < wanted; ++n)
      c.chip->advance(slice);
    ASSERT_GE(c.rd(done), wanted) << "slices of " << slice;
    EXPECT_EQ(c.rd(c.sym("selfcheck_mismatches")), 0u)
        << "slices of " << slice << ": counter " << c.rd(c.sym("selfcheck_counter"))
        << " gave " << std::hex << c.rd(c.sym("selfcheck_again") + 4) << "_"
        << c.rd(c.sym("selfcheck_again")) << " instead of " << c.rd(c.sym("selfcheck_stored") + 4)
        << "_" << c.rd(c.sym("selfcheck_stored"));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCore, ChipSelfCheck,
                         ::testing::Values(SelfCheckCase{"m3.chip", "sampling_m3.elf"},
                                           SelfCheckCase{"m4f.chip", "sampling_m4f.elf"},
                                           SelfCheckCase{"m4f.chip", "sampling_f4u2_m4f.elf"},
                                           SelfCheckCase{"m33.chip", "sampling_m33.elf"}),
                         [](const auto& info) {
                           std::string n = info.param.firmware;
                           return n.substr(0, n.find('.'));
                         });

} // namespace
} // namespace sim::test
