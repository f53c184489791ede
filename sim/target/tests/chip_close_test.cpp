// Closing a simulated chip, of either family, after whatever its core ran:
// the emulator leaves nothing behind on the heap (this program has no leak
// suppression for it, so the sanitizer tree's leak check sees everything),
// and the close needs no memory the chip never used. The plain tree counts
// the heap's blocks instead: a chip made, run and closed leaves none (the
// bitmap the emulator keeps for a page whose code was written to is one).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "../../../base/tests/peak_resident.h"
#include "chip_fixture.h"
#include "classic_fixture.h"
#if SIM_COUNTS_HEAP_BLOCKS
#include "heap_blocks.h"
#endif

namespace sim::test {
namespace {

// A close may free what it likes but needs no more than this on top of what
// the process holds; dropping the emulator's whole code buffer took a
// gigabyte.
constexpr long kCloseBoundKb = 64 * 1024;

enum class Ran { Nothing, Firmware, CodeWritingItsOwnPage };

struct CloseCase {
  const char* name;
  const char* profile;
  bool classic;
  Ran ran;
  bool mmuOn = false; // ARM926: the MMU on (no page tables) when closed
  friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
};

// Where the loop runs and what it writes: the same 1 KB page, so that the
// emulator tracks writes to a page holding translated code.
constexpr uint32_t kLoopOffset = 0x1000, kStoreOffset = kLoopOffset + 0x100;
constexpr unsigned kRounds = 200; // slices of the loop; far more than ten writes to the page

// loop: str r0, [r1]; adds r0, #1; b loop
constexpr std::array<uint16_t, 3> kThumbLoop = {0x6008, 0x3001, 0xE7FC};
// loop: str r0, [r1]; add r0, r0, #1; b loop
constexpr std::array<uint32_t, 3> kArmLoop = {0xE5810000, 0xE2800001, 0xEAFFFFFC};

// Creates the chip, lets it run as the case says and closes it, the close
// alone watched for the memory it touches. Returns the peak's growth in kB.
long RunAndClose(const CloseCase& k) {
  long grown = -1;
  auto closeWatched = [&](auto& chip) {
    if (!ResetPeak())
      return;
    long before = PeakKb();
    chip.reset();
    long after = PeakKb();
    if (before >= 0 && after >= 0)
      grown = std::max(0L, after - before); // the kernel's counts are not exact
  };
  if (!k.classic) {
    LoadedChip c = LoadChip(k.profile);
    EXPECT_TRUE(c.chip);
    if (!c.chip)
      return -1;
    const uint32_t ram = c.chip->profile().ram.base;
    if (k.ran == Ran::Firmware) {
      c.chip->advance(20000);
    } else if (k.ran == Ran::CodeWritingItsOwnPage) {
      c.halt();
      for (size_t i = 0; i < kThumbLoop.size(); ++i)
        EXPECT_TRUE(c.chip->debugWrite(ram + kLoopOffset + 2 * uint32_t(i), 2, kThumbLoop[i]));
      EXPECT_TRUE(c.chip->writeCoreRegister(0, 0));
      EXPECT_TRUE(c.chip->writeCoreRegister(1, ram + kStoreOffset));
      EXPECT_TRUE(c.chip->writeCoreRegister(15, ram + kLoopOffset));
      EXPECT_TRUE(c.chip->writeCoreRegister(16, 0x01000000));
      c.run();
      for (unsigned n = 0; n < kRounds; ++n)
        c.chip->advance(7);
      c.halt();
      EXPECT_GT(c.rd(ram + kStoreOffset), kRounds) << "the loop did not run";
    }
    closeWatched(c.chip);
    return grown;
  }
  LoadedClassic c = LoadClassic(k.profile);
  EXPECT_TRUE(c.chip);
  if (!c.chip)
    return -1;
  const uint32_t ram = c.chip->profile().ram.base;
  if (k.ran == Ran::Firmware) {
    c.chip->advance(20000);
  } else if (k.ran == Ran::CodeWritingItsOwnPage) {
    c.chip->advance(1000);
    c.chip->halt();
    for (size_t i = 0; i < kArmLoop.size(); ++i)
      c.wr(ram + kLoopOffset + 4 * uint32_t(i), kArmLoop[i]);
    c.setReg(kCpsr, 0xD3); // SVC, ARM state, interrupts off
    c.setReg(0, 0);
    c.setReg(1, ram + kStoreOffset);
    c.setReg(kPc, ram + kLoopOffset);
    c.chip->go();
    for (unsigned n = 0; n < kRounds; ++n)
      c.chip->advance(7);
    c.chip->halt();
    EXPECT_GT(c.rd(ram + kStoreOffset), kRounds) << "the loop did not run";
  }
  if (k.mmuOn) {
    c.chip->halt();
    // Translation table at the start of RAM, cleared: every address faults.
    for (uint32_t a = 0; a < 0x4000; a += 4)
      c.wr(ram + a, 0);
    EXPECT_TRUE(c.chip->cp15Write(2, 0, 0, 0, ram));
    EXPECT_TRUE(c.chip->cp15Write(3, 0, 0, 0, 0xFFFFFFFF)); // every domain: manager
    uint32_t sctlr = 0;
    EXPECT_TRUE(c.chip->cp15Read(1, 0, 0, 0, sctlr));
    EXPECT_TRUE(c.chip->cp15Write(1, 0, 0, 0, sctlr | 1));
  }
  closeWatched(c.chip);
  return grown;
}

class ChipClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(ChipClose, NeedsNoMemoryTheChipNeverUsed) {
  // Twice: the first close of the process may set up what the emulator
  // keeps for all of them.
  for (int round = 0; round < 2; ++round) {
    long grown = RunAndClose(GetParam());
    if (grown < 0)
      GTEST_SKIP() << "the peak resident size cannot be reset or read here";
    EXPECT_LT(grown, kCloseBoundKb)
        << "round " << round << ": the close touched " << grown << " kB";
  }
}

#if SIM_COUNTS_HEAP_BLOCKS
TEST_P(ChipClose, LeavesNoHeapBlockBehind) {
  // Once first: what the emulator and the test keep for the whole process
  // is made then.
  RunAndClose(GetParam());
  for (int round = 0; round < 2; ++round) {
    const int64_t before = HeapBlocksInUse();
    RunAndClose(GetParam());
    EXPECT_EQ(HeapBlocksInUse() - before, 0) << "round " << round;
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(
    EveryChip, ChipClose,
    ::testing::Values(
        CloseCase{"M3RanNothing", "m3.chip", false, Ran::Nothing},
        CloseCase{"M4fRanFirmware", "m4f.chip", false, Ran::Firmware},
        CloseCase{"M3WroteItsOwnPage", "m3.chip", false, Ran::CodeWritingItsOwnPage},
        CloseCase{"M4fWroteItsOwnPage", "m4f.chip", false, Ran::CodeWritingItsOwnPage},
        CloseCase{"M33WroteItsOwnPage", "m33.chip", false, Ran::CodeWritingItsOwnPage},
        CloseCase{"M33TrustZoneWroteItsOwnPage", "m33tz.chip", false, Ran::CodeWritingItsOwnPage},
        CloseCase{"Arm7RanNothing", "arm7.chip", true, Ran::Nothing},
        CloseCase{"Arm926RanFirmware", "arm926.chip", true, Ran::Firmware},
        CloseCase{"Arm7WroteItsOwnPage", "arm7.chip", true, Ran::CodeWritingItsOwnPage},
        CloseCase{"Arm926WroteItsOwnPage", "arm926.chip", true, Ran::CodeWritingItsOwnPage},
        CloseCase{"Arm926WroteItsOwnPageMmuOn", "arm926.chip", true, Ran::CodeWritingItsOwnPage,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sim::test
