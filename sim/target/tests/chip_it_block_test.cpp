// IT blocks across the ends of runs: however a host slices the core's time
// (a quantum per request, the realtime pacer's slices, a sampler's due
// times, a debugger's halt), the instructions of an IT block keep their
// conditions, as on a core that saves ITSTATE across a halt.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ostream>
#include <string>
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

// Halts the firmware and puts `code` into RAM at `base`, the PC on its
// first instruction, r0-r12 cleared.
void PlaceCode(LoadedChip& c, const uint16_t* code, size_t halfwords,
               uint32_t base = kCodeAddress) {
  c.halt();
  for (size_t i = 0; i < halfwords; ++i)
    EXPECT_TRUE(c.chip->debugWrite(base + 2 * uint32_t(i), 2, code[i]));
  for (unsigned r = 0; r <= 12; ++r)
    EXPECT_TRUE(c.chip->writeCoreRegister(r, 0));
  EXPECT_TRUE(c.chip->writeCoreRegister(15, base));
  EXPECT_TRUE(c.chip->writeCoreRegister(16, 0x01000000));
}

// Puts the loop into RAM and starts it there.
void StartLoop(LoadedChip& c) {
  PlaceCode(c, kItLoop.data(), kItLoop.size());
  for (unsigned i = 0; i < kDataWords; ++i)
    c.wr(kDataAddress + 4 * i, 0);
  ASSERT_TRUE(c.chip->writeCoreRegister(6, kDataAddress));
  ASSERT_TRUE(c.chip->writeCoreRegister(7, kLoops));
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

// ------------------------------------------------------------ one block, every way a run ends

// A short program around one IT block of a given shape:
//   movs r0, #0 or #1;  cmp r0, #1   (Z set with #1; Z and C clear with #0)
//   IT<shape> eq
//   add r1, #1;  add r2, #1;  add r4, #1;  add r5, #1   (as many as the shape has)
//   adds r7, #1                      (the instruction after the block)
//   bkpt #0x22
// One position of the block may hold another instruction instead (a load
// or store through r3). What ran, and how often, shows in the registers.
struct Shape {
  const char* name;
  uint16_t it;
  unsigned length;
  std::array<uint32_t, 4> itstate; // the condition state each position begins with
};
constexpr Shape kItt{"ITT", 0xBF04, 2, {0x04, 0x08}};
constexpr Shape kIte{"ITE", 0xBF0C, 2, {0x0C, 0x18}};
constexpr Shape kItttt{"ITTTT", 0xBF01, 4, {0x01, 0x02, 0x04, 0x08}};
constexpr Shape kIttet{"ITTET", 0xBF05, 4, {0x05, 0x0A, 0x14, 0x08}};

constexpr std::array<uint16_t, 4> kBlockAdds = {0x3101, 0x3201, 0x3401, 0x3501};
constexpr uint16_t kLdrR6FromR3 = 0x681E, kStrR6ToR3 = 0x601E;
constexpr uint32_t kUnmapped = 0x60000000;
constexpr uint32_t kLoaded = 0x5A5A; // what r6 loads from kDataAddress
constexpr uint32_t kStored = 0x1234; // what r6 holds for a store

uint32_t XpsrIt(uint32_t itstate) {
  return (itstate & 3u) << 25 | (itstate >> 2) << 10;
}

struct Program {
  Shape shape;
  bool zSet = true;
  std::vector<uint16_t> code;
  uint32_t base = kCodeAddress; // the first instruction
  uint32_t it = kCodeAddress + 4;
  std::array<uint32_t, 4> at{}; // the block's instructions
  uint32_t after = 0;           // the instruction after the block
  bool passes(unsigned i) const { return ((shape.itstate[i] >> 4) & 1) != zSet; }
  // Where a step from position i ends: the next instruction in memory.
  uint32_t next(unsigned i) const { return i + 1 < shape.length ? at[i + 1] : after; }
};

Program MakeProgram(const Shape& shape, bool zSet, int special = -1, uint16_t op = 0,
                    uint32_t base = kCodeAddress) {
  Program p;
  p.shape = shape;
  p.zSet = zSet;
  p.base = base;
  p.it = base + 4;
  p.code = {uint16_t(zSet ? 0x2001 : 0x2000), 0x2801, shape.it};
  for (unsigned i = 0; i < shape.length; ++i) {
    p.at[i] = base + 2 * uint32_t(p.code.size());
    p.code.push_back(int(i) == special ? op : kBlockAdds[i]);
  }
  p.after = base + 2 * uint32_t(p.code.size());
  p.code.push_back(0x3701);
  p.code.push_back(0xBE22);
  return p;
}

struct Outcome {
  std::array<uint32_t, 7> r{}; // r1, r2, r3, r4, r5, r6, r7
  uint32_t pc = 0, word = 0;
  bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& o) {
  char b[160];
  std::snprintf(b, sizeof b, "r1=%x r2=%x r3=%x r4=%x r5=%x r6=%x r7=%x pc=%x word=%x", o.r[0],
                o.r[1], o.r[2], o.r[3], o.r[4], o.r[5], o.r[6], o.pc, o.word);
  return b;
}

// Halted, the program in RAM, r3 = `r3`, the PC on its first instruction.
LoadedChip LoadProgram(const Program& p, uint32_t r3) {
  LoadedChip c = LoadChip("m33.chip"); // its breakpoint unit matches RAM too
  if (!c.chip)
    return c;
  PlaceCode(c, p.code.data(), p.code.size(), p.base);
  c.wr(kDataAddress, kLoaded);
  EXPECT_TRUE(c.chip->writeCoreRegister(3, r3));
  EXPECT_TRUE(c.chip->writeCoreRegister(6, kStored));
  return c;
}

// Runs on to the program's BKPT and tells what the registers hold.
Outcome RunToEnd(LoadedChip& c) {
  c.run();
  for (int n = 0; n < 1000 && c.chip->state() == CoreState::Running; ++n)
    c.chip->advance(3);
  EXPECT_EQ(c.chip->state(), CoreState::Halted);
  Outcome o;
  for (unsigned i = 0; i < 7; ++i)
    o.r[i] = c.reg(i + 1);
  o.pc = c.reg(15);
  o.word = c.rd(kDataAddress);
  return o;
}

// The program run whole, with r3 on RAM.
Outcome WholeRun(const Program& p) {
  LoadedChip c = LoadProgram(p, kDataAddress);
  return c.chip ? RunToEnd(c) : Outcome{};
}

// The core halted before position i of the block, the block's state kept.
void ExpectHaltedAt(LoadedChip& c, const Program& p, unsigned i, const std::string& how) {
  ASSERT_EQ(c.chip->state(), CoreState::Halted) << how;
  EXPECT_EQ(c.reg(15), p.at[i]) << how;
  EXPECT_EQ(c.reg(16) & 0x0600FC00u, XpsrIt(p.shape.itstate[i]))
      << how << ": ITSTATE at position " << i;
}

constexpr uint32_t kDemcrVcHardErr = 1u << 10, kDemcrTrcena = 1u << 24;

// Each way a run can end before an instruction of the block, at each
// position, with the condition of that position passing and failing: the
// core halts there with the block's ITSTATE, and what the debugger then
// resumes runs the rest of the block as a whole run does.
enum class Way { Breakpoint, BreakpointResumedInBlock, VectorCatch, LockUp, Step };

struct WayCase {
  Way way;
  const char* name;
  friend void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }
};

class ChipItWays : public ::testing::TestWithParam<WayCase> {};

TEST_P(ChipItWays, HaltsBeforeEachPositionWithItsStateAndTheBlockRunsOnRight) {
  const Way way = GetParam().way;
  const bool faults = way == Way::VectorCatch || way == Way::LockUp;
  for (unsigned i = 0; i < kIttet.length; ++i) {
    for (bool zSet : {true, false}) {
      const std::string how = std::string(GetParam().name) + ", position " + std::to_string(i) +
                              (zSet ? ", Z set" : ", Z clear");
      SCOPED_TRACE(how);
      Program p = faults ? MakeProgram(kIttet, zSet, int(i), kLdrR6FromR3)
                         : MakeProgram(kIttet, zSet);
      if (faults && !p.passes(i))
        continue; // a load whose condition fails does not fault
      const Outcome whole = WholeRun(p);
      LoadedChip c = LoadProgram(p, faults ? kUnmapped : kDataAddress);
      ASSERT_TRUE(c.chip);
      // A comparator on the i-th instruction, run to it.
      const auto runToComparator = [&] {
        c.wr(kFpComp0, p.at[i] | 1u);
        c.wr(kFpCtrl, 3);
        c.run();
        c.runUntilStopped();
        ExpectHaltedAt(c, p, i, how);
        EXPECT_TRUE(c.rd(kDfsr) & kDfsrBkpt);
      };
      switch (way) {
      case Way::Breakpoint:
        runToComparator();
        // Resumed on the comparator, the core halts there again at once.
        c.run();
        c.chip->advance(5);
        ExpectHaltedAt(c, p, i, how + ", resumed on the breakpoint");
        c.wr(kFpCtrl, 2);
        break;
      case Way::BreakpointResumedInBlock:
        // Stepped into the block, then run with a comparator further on.
        for (unsigned s = 0; s < 3; ++s)
          c.step(); // movs, cmp, it
        ExpectHaltedAt(c, p, 0, how + ", stepped in");
        if (i > 0) {
          runToComparator();
          c.wr(kFpCtrl, 2);
        }
        break;
      case Way::VectorCatch:
        c.wr(kDemcr, kDemcrVcHardErr);
        c.run();
        c.runUntilStopped();
        ExpectHaltedAt(c, p, i, how);
        EXPECT_TRUE(c.rd(kDfsr) & kDfsrVcatch);
        EXPECT_TRUE(c.chip->writeCoreRegister(3, kDataAddress));
        break;
      case Way::LockUp:
        c.run();
        c.runUntilStopped();
        ASSERT_EQ(c.chip->state(), CoreState::LockedUp);
        c.halt();
        ExpectHaltedAt(c, p, i, how);
        EXPECT_TRUE(c.chip->writeCoreRegister(3, kDataAddress));
        break;
      case Way::Step:
        for (unsigned s = 0; s < 3 + i; ++s)
          c.step();
        ExpectHaltedAt(c, p, i, how);
        break;
      }
      Outcome end = RunToEnd(c);
      EXPECT_TRUE(end == whole) << Describe(end) << "\ninstead of\n" << Describe(whole);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, ChipItWays,
    ::testing::Values(WayCase{Way::Breakpoint, "Breakpoint"},
                      WayCase{Way::BreakpointResumedInBlock, "BreakpointResumedInBlock"},
                      WayCase{Way::VectorCatch, "VectorCatch"}, WayCase{Way::LockUp, "LockUp"},
                      WayCase{Way::Step, "Step"}),
    [](const auto& info) { return std::string(info.param.name); });

// A step from the IT instruction and from each position of the block
// retires exactly one instruction, whether its condition passes or fails:
// it ends on the next instruction with that one's condition state, and a
// step from the last position ends on the instruction after the block
// without running it.
TEST(ChipItStep, EachStepRetiresOneInstructionOfTheBlock) {
  for (const Shape& shape : {kItt, kIte, kItttt, kIttet}) {
    for (bool zSet : {true, false}) {
      Program p = MakeProgram(shape, zSet);
      const std::string how = std::string(shape.name) + (zSet ? ", Z set" : ", Z clear");
      SCOPED_TRACE(how);
      LoadedChip c = LoadProgram(p, kDataAddress);
      ASSERT_TRUE(c.chip);
      c.step();
      c.step(); // movs, cmp
      ASSERT_EQ(c.reg(15), p.it);
      c.step();
      ExpectHaltedAt(c, p, 0, how + ", from the IT instruction");
      std::array<uint32_t, 4> counts{}; // r1, r2, r4, r5
      for (unsigned i = 0; i < shape.length; ++i) {
        c.step();
        if (p.passes(i))
          ++counts[i];
        const std::string from = how + ", from position " + std::to_string(i);
        ASSERT_EQ(c.chip->state(), CoreState::Halted) << from;
        EXPECT_TRUE(c.rd(kDfsr) & kDfsrHalted) << from;
        EXPECT_EQ(c.reg(15), p.next(i)) << from;
        uint32_t it = c.reg(16) & 0x0600FC00u;
        if (i + 1 < shape.length) {
          EXPECT_EQ(it, XpsrIt(shape.itstate[i + 1])) << from;
        } else {
          EXPECT_EQ(it, 0u) << from;
        }
        EXPECT_EQ(c.reg(1), counts[0]) << from;
        EXPECT_EQ(c.reg(2), counts[1]) << from;
        EXPECT_EQ(c.reg(4), counts[2]) << from;
        EXPECT_EQ(c.reg(5), counts[3]) << from;
        EXPECT_EQ(c.reg(7), 0u) << from << ": the instruction after the block ran";
      }
      c.step();
      EXPECT_EQ(c.reg(7), 1u) << how;
      EXPECT_EQ(c.reg(15), p.after + 2) << how;
    }
  }
}

// The reported sequence: a breakpoint on an instruction of a block whose
// condition fails, run, the breakpoint removed, one step: the step ends on
// the next instruction, whatever slices the run went in.
TEST(ChipItStep, AStepOffABreakpointInAFailingBlockEndsOnTheNextInstruction) {
  for (unsigned i = 0; i < kItttt.length; ++i) {
    for (uint64_t slice : {1, 2, 3, 5, 1000}) {
      Program p = MakeProgram(kItttt, false);
      const std::string how = "position " + std::to_string(i) + ", slices of " +
                              std::to_string(slice);
      LoadedChip c = LoadProgram(p, kDataAddress);
      ASSERT_TRUE(c.chip);
      c.wr(kFpComp0, p.at[i] | 1u);
      c.wr(kFpCtrl, 3);
      c.run();
      for (int n = 0; n < 1000 && c.chip->state() == CoreState::Running; ++n)
        c.chip->advance(slice);
      ExpectHaltedAt(c, p, i, how);
      c.wr(kFpCtrl, 2);
      c.step();
      EXPECT_EQ(c.reg(15), p.next(i)) << how;
      EXPECT_EQ(c.reg(7), 0u) << how << ": the instruction after the block ran";
    }
  }
}

// Where a program goes so that its block is split by the end of a 1 KB page
// before position `k` (1 to 3), or lies within one page (0). The emulator
// translates no further than a page's end, and only there does a stop it
// was asked for (the end of a slice, a watchpoint's hit) take effect inside
// a block; elsewhere it stops past the block's end.
uint32_t BlockSplitBefore(unsigned k) {
  return k == 0 ? kCodeAddress : kCodeAddress + 0x400 - (6 + 2 * k);
}

// What the debugger does at a halt inside the block before it runs on.
enum class AtHalt { Nothing, Step, BreakpointOnTheNext };

// Slices of every length up to past the program, each ended by a halt
// request, with the block within one page and split by a page's end before
// each of its later positions: wherever a halt lands inside the block the
// xPSR holds that position's state. There the debugger runs on, steps (one
// instruction, passing or failing, to the next one with its state) or runs
// to a breakpoint on the next instruction of the block; the program ends as
// a whole run does.
TEST(ChipItStep, SlicesAndHaltsKeepTheStateOfTheirPosition) {
  for (AtHalt action : {AtHalt::Nothing, AtHalt::Step, AtHalt::BreakpointOnTheNext}) {
    const char* doing = action == AtHalt::Nothing ? "run on"
                        : action == AtHalt::Step  ? "a step"
                                                  : "a breakpoint on the next";
    for (unsigned split = 0; split < 4; ++split) {
      unsigned inside = 0; // halts that landed inside the block
      for (bool zSet : {true, false}) {
        Program p = MakeProgram(kIttet, zSet, -1, 0, BlockSplitBefore(split));
        const Outcome whole = WholeRun(p);
        for (uint64_t slice = 1; slice <= 9; ++slice) {
          const std::string how = std::string(doing) + ", split before " + std::to_string(split) +
                                  (zSet ? ", Z set" : ", Z clear") + ", slices of " +
                                  std::to_string(slice);
          LoadedChip c = LoadProgram(p, kDataAddress);
          ASSERT_TRUE(c.chip);
          c.run();
          for (int n = 0; n < 100 && c.chip->state() == CoreState::Running; ++n) {
            c.chip->advance(slice);
            if (c.chip->state() != CoreState::Running)
              break;
            c.halt();
            const uint32_t pc = c.reg(15);
            for (unsigned i = 0; i < p.shape.length; ++i) {
              if (pc != p.at[i])
                continue;
              ++inside;
              const std::string at = how + ", halted at position " + std::to_string(i);
              ExpectHaltedAt(c, p, i, at);
              if (action == AtHalt::Step) {
                c.step();
                ASSERT_EQ(c.chip->state(), CoreState::Halted) << at;
                EXPECT_EQ(c.reg(15), p.next(i)) << at << ": the step";
                if (i + 1 < p.shape.length)
                  ExpectHaltedAt(c, p, i + 1, at + ": the step");
                EXPECT_EQ(c.reg(7), 0u) << at << ": the instruction after the block ran";
              } else if (action == AtHalt::BreakpointOnTheNext && i + 1 < p.shape.length) {
                c.wr(kFpComp0, p.at[i + 1] | 1u);
                c.wr(kFpCtrl, 3);
                c.run();
                c.runUntilStopped();
                ExpectHaltedAt(c, p, i + 1, at + ": run to the breakpoint");
                EXPECT_TRUE(c.rd(kDfsr) & kDfsrBkpt) << at;
                c.wr(kFpCtrl, 2);
              }
            }
            c.run();
          }
          Outcome end = RunToEnd(c);
          EXPECT_TRUE(end == whole) << how << ": " << Describe(end) << "\ninstead of\n"
                                    << Describe(whole);
        }
      }
      if (split > 0) {
        EXPECT_GT(inside, 0u) << doing << ": no halt landed inside the block split before "
                              << split;
      }
    }
  }
}

// A watchpoint on a store inside the block: the core halts once the store
// is done, before the block's end at the latest. The halt is asked for as
// the next instruction that runs begins (one whose condition fails does not
// run for the emulator); where the block is split by a page's end after
// that one, the core halts there, inside the block. Wherever it halts
// inside the block it holds that position's state, a step from there ends
// on the instruction after it, and the rest runs right.
TEST(ChipItStep, AWatchpointInTheBlockHaltsAfterTheStoreWithTheStateKept) {
  unsigned inside = 0; // halts inside the block where it was split
  for (const Shape& shape : {kIttet, kItttt}) {
    for (unsigned i = 0; i < shape.length; ++i) {
      for (bool zSet : {true, false}) {
        for (bool split : {false, true}) {
          Program p = MakeProgram(shape, zSet, int(i), kStrR6ToR3);
          if (!p.passes(i))
            continue;
          unsigned asked = i + 1; // where the halt is asked for
          while (asked < shape.length && !p.passes(asked))
            ++asked;
          if (split && asked + 1 >= shape.length)
            continue; // no page's end inside the block after it
          p = MakeProgram(shape, zSet, int(i), kStrR6ToR3, BlockSplitBefore(split ? asked + 1 : 0));
          const std::string how = std::string(shape.name) + ", store at position " +
                                  std::to_string(i) + (split ? ", split" : "") +
                                  (zSet ? ", Z set" : ", Z clear");
          const Outcome whole = WholeRun(p);
          LoadedChip c = LoadProgram(p, kDataAddress);
          ASSERT_TRUE(c.chip);
          c.wr(kDemcr, kDemcrTrcena);
          c.wr(kDwtComp0, kDataAddress);
          c.wr(kDwtFunc0, 0x815); // word, debug event, data address write
          c.run();
          c.runUntilStopped();
          ASSERT_EQ(c.chip->state(), CoreState::Halted) << how;
          EXPECT_TRUE(c.rd(kDfsr) & kDfsrDwtTrap) << how;
          EXPECT_EQ(c.rd(kDataAddress), kStored) << how;
          const uint32_t pc = c.reg(15);
          EXPECT_GT(pc, p.at[i]) << how;
          EXPECT_LE(pc, p.after) << how;
          if (split) {
            EXPECT_EQ(pc, p.at[asked + 1]) << how << ": not halted inside the block";
          }
          c.wr(kDwtFunc0, 0);
          for (unsigned j = i + 1; j < shape.length; ++j) {
            if (pc != p.at[j])
              continue;
            ++inside;
            ExpectHaltedAt(c, p, j, how);
            c.step();
            EXPECT_EQ(c.reg(15), p.next(j)) << how << ": a step from position " << j;
            EXPECT_EQ(c.reg(7), 0u) << how << ": the instruction after the block ran";
          }
          Outcome end = RunToEnd(c);
          EXPECT_TRUE(end == whole) << how << ": " << Describe(end) << "\ninstead of\n"
                                    << Describe(whole);
        }
      }
    }
  }
  EXPECT_GT(inside, 0u) << "no watchpoint halt landed inside a block";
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
