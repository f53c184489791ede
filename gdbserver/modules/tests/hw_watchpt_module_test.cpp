// DWT watchpoint modules against the simulated Cortex-M4F (Armv7-M) and
// Cortex-M33 (Armv8-M): comparator programming, ranges, keys, hits while
// the test firmware runs, and failed transfers.
#include <memory>

#include "modules/hw_watchpt_module.h"
#include "module_test_support.h"

// Module creates and resets a module, expecting the reset to succeed. Function keeps the low 24
// bits, so the MATCHED flag and the bits above it do not affect comparisons.
class WatchpointSim : public SimChipTest {
protected:
  std::unique_ptr<HwWatchPtModule> Module(uint32_t coreId = 0) {
    std::unique_ptr<HwWatchPtModule> m(HwWatchPtModule::create(0, coreId));
    EXPECT_EQ(m->reset_hw_wtchpt_module(), 0);
    return m;
  }
  uint32_t Comp(int n) { return Word(HwWatchPtModule::dwtComp(n)); }
  uint32_t Mask(int n) { return Word(HwWatchPtModule::dwtMask(n)); }
  uint32_t Function(int n) { return Word(HwWatchPtModule::dwtFunction(n)) & 0x00FFFFFF; }
};

// ---------------------------------------------------------------- Armv7-M

class WatchpointArmv7m : public WatchpointSim {
protected:
  void SetUp() override { StartChip(""); }
  const std::string elf = Firmware("m4f");
};

// The simulated chip is a Cortex-M4F, so a part number of 0xD21 must not make the module Armv8-M.
// Creation also leaves DEMCR.TRCENA set.
TEST_F(WatchpointArmv7m, ChosenByTheUnitNotByThePartNumber) {
  EXPECT_FALSE(HwWatchPtModule::isArmv8mDwt(0, 0xD21));
  auto m = Module(0xD21);
  EXPECT_FALSE(m->isArmv8m());
  EXPECT_EQ(m->getComparatorCount(), 4);
  EXPECT_NE(Word(HwWatchPtModule::kDemcr) & HwWatchPtModule::kDemcrTrcena, 0u);
}

// Mask is log2 of the smallest aligned power-of-two block covering the range. For 0x20000031 with
// length 2, a 2-byte block at 0x30 misses 0x32, so a 4-byte block is used (mask 2). For 0x20000043
// with length 2, the range crosses 0x44, so an 8-byte block at 0x40 is used (mask 3). For
// 0x20000044 with length 8, the range runs to 0x4B, so a 16-byte block is used (mask 4).
TEST_F(WatchpointArmv7m, RangesAreCoveredByAlignedPowersOfTwo) {
  struct Case {
    uint32_t address;
    int length;
    uint32_t comp, mask;
  } cases[] = {
      {0x20000000, 4, 0x20000000, 2}, {0x20000011, 1, 0x20000011, 0},
      {0x20000012, 2, 0x20000012, 1}, {0x20000020, 3, 0x20000020, 2},
      {0x20000031, 2, 0x20000030, 2}, {0x20000043, 2, 0x20000040, 3},
      {0x20000048, 8, 0x20000048, 3}, {0x20000044, 8, 0x20000040, 4},
  };
  for (const Case& c : cases) {
    auto m = Module();
    ASSERT_EQ(m->add_hw_wtchpoint(c.address, c.length, HW_WATCH_WRITE), 0) << std::hex << c.address;
    EXPECT_EQ(Comp(0), c.comp) << std::hex << c.address;
    EXPECT_EQ(Mask(0), c.mask) << std::hex << c.address;
    EXPECT_EQ(Function(0), 6u);
    const HwWatchPtRecord& r = m->getRecord(0);
    EXPECT_EQ(r.used, 1);
    // The record keeps the requested address, not the rounded comparator value.
    EXPECT_EQ(r.address, c.address);
    EXPECT_EQ(r.accessKind, HW_WATCH_WRITE);
    EXPECT_EQ(r.sizeCode, c.mask);
  }
  auto m = Module();
  // A range that runs past the top of the address space, a bad length or kind.
  EXPECT_EQ(m->add_hw_wtchpoint(0xFFFFFFFE, 4, HW_WATCH_WRITE), -1);
  EXPECT_EQ(m->add_hw_wtchpoint(0x20000000, 0, HW_WATCH_WRITE), -1);
  EXPECT_EQ(m->add_hw_wtchpoint(0x20000000, 4, 3), -1);
  EXPECT_EQ(m->getRecord(0).used, 0);
}

// One address watched for write and for read takes two comparators. Repeating the read watch adds
// none, so record 2 stays free. Deleting the write watch leaves comparator 1 armed, and the read
// is what halts the run.
TEST_F(WatchpointArmv7m, WriteAndReadWatchOnOneAddressAreTwoComparators) {
  const uint32_t counter = SymbolAddress(elf, "counter");
  ASSERT_NE(counter, 0u);
  auto m = Module();
  ASSERT_EQ(m->add_hw_wtchpoint(counter, 4, HW_WATCH_WRITE), 0);
  ASSERT_EQ(m->add_hw_wtchpoint(counter, 4, HW_WATCH_READ), 0);
  ASSERT_EQ(m->add_hw_wtchpoint(counter, 4, HW_WATCH_READ), 0); // already set: nothing new
  EXPECT_EQ(m->getRecord(2).used, 0);
  EXPECT_EQ(Function(0), 6u);
  EXPECT_EQ(Function(1), 5u);

  ASSERT_EQ(m->delete_hw_wtchpoint(counter, 4, HW_WATCH_WRITE), 0);
  EXPECT_EQ(Function(0), 0u);
  EXPECT_EQ(Function(1), 5u);
  EXPECT_EQ(m->getRecord(0).used, 0);

  ASSERT_TRUE(RunUntilHalted());
  EXPECT_NE(Word(0xE000ED30) & 4u, 0u); // DFSR.DWTTRAP
  const int hit = m->find_hit_hw_wtchpoint();
  ASSERT_EQ(hit, 1);
  EXPECT_EQ(m->getRecord(hit).address, counter);
  EXPECT_EQ(m->getRecord(hit).accessKind, HW_WATCH_READ);
  // A second query finds nothing.
  EXPECT_EQ(m->find_hit_hw_wtchpoint(), -1); // reading cleared MATCHED
}

TEST_F(WatchpointArmv7m, WriteWatchStopsAfterTheStore) {
  const uint32_t watched = SymbolAddress(elf, "watched");
  auto m = Module();
  ASSERT_EQ(m->add_hw_wtchpoint(watched, 4, HW_WATCH_WRITE), 0);
  ASSERT_TRUE(RunUntilHalted());
  ASSERT_EQ(m->find_hit_hw_wtchpoint(), 0);
  const uint32_t counter = Word(SymbolAddress(elf, "counter"));
  // The halt comes after the store, so watched already holds the new value, three times counter.
  EXPECT_EQ(Word(watched), counter * 3);
  // Removed, it no longer fires.
  ASSERT_EQ(m->delete_hw_wtchpoint(watched, 4, HW_WATCH_WRITE), 0);
  EXPECT_FALSE(RunUntilHalted(30));
}

// The fifth add fails while all four comparators are in use. Deleting the second frees slot 1,
// which the next add reuses.
TEST_F(WatchpointArmv7m, AllComparatorsInUseFailsCleanly) {
  LogCapture log;
  auto m = Module();
  for (uint32_t i = 0; i < 4; ++i)
    ASSERT_EQ(m->add_hw_wtchpoint(0x20000100 + 4 * i, 4, 6), 0);
  EXPECT_EQ(m->add_hw_wtchpoint(0x20000200, 4, 6), -1);
  EXPECT_TRUE(log.Contains("couldn't find an empty Watch-point register"));
  ASSERT_EQ(m->delete_hw_wtchpoint(0x20000104, 4, 6), 0);
  EXPECT_EQ(m->add_hw_wtchpoint(0x20000200, 4, 6), 0);
  EXPECT_EQ(m->getRecord(1).address, 0x20000200u);
  // Unknown key: a warning and success.
  EXPECT_EQ(m->delete_hw_wtchpoint(0x20000300, 4, 6), 0);
  // The key includes the length: 0x20000100 with length 2 is unknown, so record 0 stays set and
  // the call still returns 0.
  EXPECT_EQ(m->delete_hw_wtchpoint(0x20000100, 2, 6), 0);
  EXPECT_TRUE(log.Contains("Couldn't find a Watchpoint at address 0x20000300"));
  EXPECT_EQ(m->getRecord(0).used, 1);
}

TEST_F(WatchpointArmv7m, FailedTransfersLeaveRecordsTrue) {
  LogCapture log;
  auto m = Module();
  // Programming fails: the comparator stays free.
  P().rules.push_back({0xF208, -1, HwWatchPtModule::dwtMask(0), 0, 1});
  EXPECT_EQ(m->add_hw_wtchpoint(0x20000100, 4, 6), -1);
  EXPECT_EQ(m->getRecord(0).used, 0);
  EXPECT_EQ(Function(0), 0u);
  ASSERT_EQ(m->add_hw_wtchpoint(0x20000100, 4, 6), 0);
  // Disabling fails: the record stays, the caller hears of it, a retry works.
  P().rules.push_back({0xF208, -1, HwWatchPtModule::dwtFunction(0), 0, 1});
  EXPECT_EQ(m->delete_hw_wtchpoint(0x20000100, 4, 6), -1);
  EXPECT_EQ(m->getRecord(0).used, 1);
  EXPECT_TRUE(log.Contains("Failed to disable the Watchpoint at address 0x20000100"));
  EXPECT_EQ(m->delete_hw_wtchpoint(0x20000100, 4, 6), 0);
  EXPECT_EQ(m->getRecord(0).used, 0);
  EXPECT_EQ(Function(0), 0u);
  // A reset that cannot reach the unit says so.
  P().rules.push_back({0xF207, -1, HwWatchPtModule::kDwtCtrl, 0, 1});
  EXPECT_EQ(m->reset_hw_wtchpt_module(), -1);
}

class WatchpointFewComparators : public WatchpointSim {};

// With two comparators, records 2 and 3 are marked used from the start so they are never handed
// out. The third add therefore fails.
TEST_F(WatchpointFewComparators, MissingComparatorsAreNeverUsedOrMatched) {
  StartChip("", "chip = custom.chip\n",
            "core = cortex-m4f\ndwt_comparators = 2\nfirmware = firmware_m4f.elf\n");
  auto m = Module();
  EXPECT_EQ(m->getComparatorCount(), 2);
  EXPECT_EQ(m->getRecord(2).used, 1);
  EXPECT_EQ(m->getRecord(3).used, 1);
  ASSERT_EQ(m->add_hw_wtchpoint(0x20000100, 4, 6), 0);
  ASSERT_EQ(m->add_hw_wtchpoint(0x20000104, 4, 6), 0);
  EXPECT_EQ(m->add_hw_wtchpoint(0x20000108, 4, 6), -1);
  // A removal never frees a missing comparator's record.
  EXPECT_EQ(m->delete_hw_wtchpoint(0, 0, 0), 0);
  EXPECT_EQ(m->getRecord(2).used, 1);
}

TEST_F(WatchpointFewComparators, ArchitectureRegisterDecidesBeforeAnything) {
  // An Armv8-M DWT names itself in DEVARCH, even without comparators.
  StartChip("", "chip = custom.chip\n",
            "core = cortex-m4f\ndwt_comparators = 0\nid_word = 0xE0001FBC 0x47701A02\n"
            "firmware = firmware_m4f.elf\n");
  EXPECT_TRUE(HwWatchPtModule::isArmv8mDwt(0, 0xC24));
}

// No DEVARCH value is set, so the part number decides: 0xC24 is false, 0xD21 and 0xD23 are true.
TEST_F(WatchpointFewComparators, UnitThatCannotBeAskedFallsBackToThePartNumber) {
  StartChip("", "chip = custom.chip\n",
            "core = cortex-m4f\ndwt_comparators = 0\nfirmware = firmware_m4f.elf\n");
  EXPECT_FALSE(HwWatchPtModule::isArmv8mDwt(0, 0xC24));
  EXPECT_TRUE(HwWatchPtModule::isArmv8mDwt(0, 0xD21));
  EXPECT_TRUE(HwWatchPtModule::isArmv8mDwt(0, 0xD23));
  // A probe that cannot read the unit at all.
  P().rules.push_back({0xF207, -1, -1, 0, -1});
  EXPECT_TRUE(HwWatchPtModule::isArmv8mDwt(0, 0xD22));
  EXPECT_FALSE(HwWatchPtModule::isArmv8mDwt(0, 0xC27));
}

// Zero comparators are logged at creation, and every add or hit query after that returns -1.
TEST_F(WatchpointFewComparators, NoComparatorsRefusesEveryAdd) {
  LogCapture log;
  StartChip("", "chip = custom.chip\n",
            "core = cortex-m4f\ndwt_comparators = 0\nfirmware = firmware_m4f.elf\n");
  auto m = Module();
  EXPECT_TRUE(log.Contains("Hardware watchpoint not supported by the target"));
  EXPECT_EQ(m->add_hw_wtchpoint(0x20000100, 4, 6), -1);
  EXPECT_EQ(m->find_hit_hw_wtchpoint(), -1);
}

// ---------------------------------------------------------------- Armv8-M

class WatchpointArmv8m : public WatchpointSim {
protected:
  void SetUp() override { StartChip("m33tz.probe"); }
  const std::string elf = Firmware("m33");
};

TEST_F(WatchpointArmv8m, ChosenByTheUnitForAnyPartNumber) {
  EXPECT_TRUE(HwWatchPtModule::isArmv8mDwt(0, 0xC24));
  EXPECT_TRUE(Module(0x123)->isArmv8m());
}

// On Armv8-M, size and match type go into FUNCTION and COMP keeps the address. A 2-byte range at
// 0x20000001 rounds down to the word at 0x20000000 and gets the same FUNCTION as a word watch.
TEST_F(WatchpointArmv8m, SizeAndMatchGoIntoTheFunctionRegister) {
  struct Case {
    uint32_t address;
    int length, kind;
    uint32_t comp, function;
  } cases[] = {
      {0x20000000, 4, HW_WATCH_WRITE, 0x20000000, 0x815},
      {0x20000002, 2, HW_WATCH_READ, 0x20000002, 0x416},
      {0x20000003, 1, HW_WATCH_ACCESS, 0x20000003, 0x14},
      {0x20000004, 3, HW_WATCH_WRITE, 0x20000004, 0x815},
      {0x20000001, 2, HW_WATCH_WRITE, 0x20000000, 0x815},
  };
  for (const Case& c : cases) {
    auto m = Module();
    ASSERT_EQ(m->add_hw_wtchpoint(c.address, c.length, c.kind), 0) << std::hex << c.address;
    EXPECT_EQ(Comp(0), c.comp);
    EXPECT_EQ(Function(0), c.function) << std::hex << c.address;
    EXPECT_EQ(m->getRecord(0).accessKind, c.kind);
  }
  // More than a word, or a word that straddles its alignment: refused.
  auto m = Module();
  EXPECT_EQ(m->add_hw_wtchpoint(0x20000000, 8, HW_WATCH_WRITE), -1);
  // 0x20000002 with length 4 crosses into the next word.
  EXPECT_EQ(m->add_hw_wtchpoint(0x20000002, 4, HW_WATCH_WRITE), -1);
  EXPECT_EQ(m->getRecord(0).used, 0);
  EXPECT_EQ(Function(0), 0u);
}

TEST_F(WatchpointArmv8m, WriteWatchHitIsReportedAsAWrite) {
  const uint32_t watched = SymbolAddress(elf, "watched");
  // Part 0xD21 is Armv8-M by number too; the hit must come back as a write at the watched address.
  auto m = Module(0xD21);
  ASSERT_EQ(m->add_hw_wtchpoint(watched, 4, HW_WATCH_WRITE), 0);
  ASSERT_TRUE(RunUntilHalted());
  const int hit = m->find_hit_hw_wtchpoint();
  ASSERT_EQ(hit, 0);
  EXPECT_EQ(m->getRecord(hit).accessKind, HW_WATCH_WRITE);
  EXPECT_EQ(m->getRecord(hit).address, watched);
}
