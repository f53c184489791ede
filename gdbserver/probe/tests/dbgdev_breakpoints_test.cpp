// Software breakpoints in RAM and hardware breakpoints in the FPB.
#include "probe_test_support.h"

namespace {

// RAM address used for software breakpoints; kFlash is the address the tests hand to the FPB
// comparators.
constexpr uint32_t kRam = 0x20000100;
constexpr uint32_t kFlash = 0x08000100;

} // namespace

// Opens the fake probe quietly before each test, so dev is ready and S() holds the fake's memory,
// FPB registers and recorded commands.
class DbgDevBreakpoints : public ProbeTest {
protected:
  void SetUp() override {
    ProbeTest::SetUp();
    OpenQuiet();
  }
  // Counts recorded commands with one of the three listed codes. A repeated SetBreakpoint must
  // leave this count unchanged, which shows the saved halfword is not read twice.
  size_t MemoryReads() {
    size_t n = 0;
    for (const FakeRecord& r : S().records) {
      uint16_t c = r.Command();
      n += c == 0xF207 || c == 0xF247 || c == 0xF20C;
    }
    return n;
  }
};

TEST_F(DbgDevBreakpoints, SoftwareBreakpointInRamSavesTheHalfwordOnce) {
  S().Write16(kRam, 0x4770);
  ASSERT_EQ(dev->SetBreakpoint(kRam, 1, 0, DBGDEV_BP_BY_ADDRESS), DBGDEV_OK);
  EXPECT_EQ(S().Read16(kRam), 0xBEBE);
  EXPECT_EQ(S().icimvau, (std::vector<uint32_t>{kRam}));
  EXPECT_TRUE(dev->IsSoftwareBreakpoint(kRam));
  size_t reads = MemoryReads();
  // The halfword changes under the breakpoint. The repeated set writes the pattern again but keeps
  // the first saved value, so the later clear restores 0x4770, not 0x1234.
  S().Write16(kRam, 0x1234); // overwritten meanwhile
  ASSERT_EQ(dev->SetBreakpoint(kRam, 1, 0, DBGDEV_BP_BY_ADDRESS), DBGDEV_OK);
  EXPECT_EQ(MemoryReads(), reads); // not read again
  EXPECT_EQ(S().Read16(kRam), 0xBEBE);
  ASSERT_EQ(dev->ClearBreakpoint(kRam, 1, 0, DBGDEV_BP_SOFTWARE), DBGDEV_OK);
  EXPECT_EQ(S().Read16(kRam), 0x4770); // the first saved halfword
  EXPECT_FALSE(dev->IsSoftwareBreakpoint(kRam));
  // A second clear finds no entry and returns the address error.
  EXPECT_EQ(dev->ClearBreakpoint(kRam, 1, 0, DBGDEV_BP_SOFTWARE), DBGDEV_E_BP_ADDRESS);
}

TEST_F(DbgDevBreakpoints, ClearLeavesOverwrittenCodeAlone) {
  S().Write16(kRam, 0x4770);
  ASSERT_EQ(dev->SetBreakpoint(kRam, 1, 0, DBGDEV_BP_SOFTWARE), DBGDEV_OK);
  S().Write16(kRam, 0x2001); // the program was reloaded
  S().records.clear();
  // Memory no longer holds the breakpoint pattern, so clearing drops only the list entry and sends
  // no record with the write command checked below.
  ASSERT_EQ(dev->ClearBreakpoint(kRam, 1, 0, DBGDEV_BP_SOFTWARE), DBGDEV_OK);
  EXPECT_EQ(S().Read16(kRam), 0x2001);
  EXPECT_TRUE(S().Of(0xF248).empty());
  EXPECT_FALSE(dev->IsSoftwareBreakpoint(kRam));
}

TEST_F(DbgDevBreakpoints, DisabledSoftwareBreakpointIsOnlyListed) {
  S().Write16(kRam, 0x4770);
  // Enable 0 keeps the address in the list but leaves memory unpatched.
  ASSERT_EQ(dev->SetBreakpoint(kRam, 0, 0, DBGDEV_BP_SOFTWARE), DBGDEV_OK);
  EXPECT_EQ(S().Read16(kRam), 0x4770);
  EXPECT_TRUE(dev->IsSoftwareBreakpoint(kRam));
}

TEST_F(DbgDevBreakpoints, FpbRevision2UsesOneComparatorPerAddress) {
  S().fpCtrl = 0x10000041; // revision 2, 4 comparators
  ASSERT_EQ(dev->SetBreakpoint(kFlash, 1, 0, DBGDEV_BP_BY_ADDRESS), DBGDEV_OK);
  // kFlash | 1 is 0x08000101: the address with bit 0 set in the comparator.
  EXPECT_EQ(S().fpComp[0], kFlash | 1);
  EXPECT_EQ(S().fpCtrl & 1, 1u);
  ASSERT_EQ(dev->SetBreakpoint(0x30000000, 1, 0, DBGDEV_BP_HARDWARE), DBGDEV_OK);
  EXPECT_EQ(S().fpComp[1], 0x30000001u);
  ASSERT_EQ(dev->ClearBreakpoint(kFlash, 1, 0, DBGDEV_BP_HARDWARE), DBGDEV_OK);
  EXPECT_EQ(S().fpComp[0], 0u);
  EXPECT_EQ(dev->FpbUsed(), 1);
}

TEST_F(DbgDevBreakpoints, FpbRevision1SharesAComparatorBetweenHalfwords) {
  S().fpCtrl = 0x00000061; // revision 1, 6 comparators
  const uint32_t a = 0x08000200;
  ASSERT_EQ(dev->SetBreakpoint(a, 1, 0, DBGDEV_BP_HARDWARE), DBGDEV_OK);
  // Worked example: a = 0x08000200 gives 0x48000201 for the lower halfword alone, then 0xC8000201
  // once a+2 shares the comparator. Clearing the lower halfword leaves 0x88000201, and FpbUsed
  // stays 1 throughout.
  EXPECT_EQ(S().fpComp[0], (a & 0x1FFFFFFC) | 0x40000001);
  ASSERT_EQ(dev->SetBreakpoint(a + 2, 1, 0, DBGDEV_BP_HARDWARE), DBGDEV_OK);
  EXPECT_EQ(S().fpComp[0], (a & 0x1FFFFFFC) | 0xC0000001);
  EXPECT_EQ(dev->FpbUsed(), 1);
  ASSERT_EQ(dev->ClearBreakpoint(a, 1, 0, DBGDEV_BP_HARDWARE), DBGDEV_OK);
  EXPECT_EQ(S().fpComp[0], (a & 0x1FFFFFFC) | 0x80000001);
  // Revision 1 rejects 0x30000000, although revision 2 accepted it in the test above.
  EXPECT_EQ(dev->SetBreakpoint(0x20000000 + 0x10000000, 1, 0, DBGDEV_BP_HARDWARE),
            DBGDEV_E_BP_ADDRESS);
}

TEST_F(DbgDevBreakpoints, RunningOutOfComparatorsGives5) {
  S().fpCtrl = 0x10000061; // 6 comparators
  // With six comparators and eleven addresses 16 bytes apart, indices 0 to 5 succeed and 6 to 10
  // fail.
  for (uint32_t i = 0; i < 11; ++i) {
    int r = dev->SetBreakpoint(kFlash + 0x10 * i, 1, 0, DBGDEV_BP_HARDWARE);
    EXPECT_EQ(r, i < 6 ? DBGDEV_OK : DBGDEV_E_NO_COMPARATOR) << i;
  }
  EXPECT_EQ(dev->FpbCount(), 6);
}

TEST_F(DbgDevBreakpoints, ComparatorCountIsCappedAt10) {
  S().fpCtrl = 0x100000F1; // 15 comparators
  // ReadFpbInfo caps the reported 15 at 10 and logs the reported count.
  ASSERT_EQ(dev->ReadFpbInfo(0), DBGDEV_OK);
  EXPECT_EQ(dev->FpbCount(), 10);
  EXPECT_TRUE(TraceLog::Contains("The target has 15 flash point"));
}

TEST_F(DbgDevBreakpoints, RemoveAllRestoresCodeAndClearsComparators) {
  S().Write16(kRam, 0x4770);
  S().Write16(kRam + 4, 0xBF00);
  ASSERT_EQ(dev->SetBreakpoint(kRam, 1, 0, DBGDEV_BP_SOFTWARE), DBGDEV_OK);
  ASSERT_EQ(dev->SetBreakpoint(kRam + 4, 1, 0, DBGDEV_BP_SOFTWARE), DBGDEV_OK);
  ASSERT_EQ(dev->SetBreakpoint(kFlash, 1, 0, DBGDEV_BP_HARDWARE), DBGDEV_OK);
  // Cleared so the check below shows that restoring code during RemoveAllBreakpoints adds nothing
  // here.
  S().icimvau.clear();
  ASSERT_EQ(dev->RemoveAllBreakpoints(0), DBGDEV_OK);
  EXPECT_EQ(S().Read16(kRam), 0x4770);
  EXPECT_EQ(S().Read16(kRam + 4), 0xBF00);
  EXPECT_EQ(S().fpComp[0], 0u);
  EXPECT_TRUE(dev->SoftwareBreakpoints().empty());
  EXPECT_EQ(dev->FpbUsed(), 0);
  EXPECT_TRUE(S().icimvau.empty());
  dev->CloseDevice();
  // After CloseDevice the same call reports no target.
  EXPECT_EQ(dev->RemoveAllBreakpoints(0), DBGDEV_E_NO_TARGET);
}

TEST_F(DbgDevBreakpoints, LeavingDebugModeRereadsTheFpb) {
  ASSERT_EQ(dev->ReadFpbInfo(0), DBGDEV_OK);
  dev->ExitDebug();
  S().records.clear();
  // ExitDebug drops the FPB information read earlier, so the second read sends its query record
  // again, exactly once.
  ASSERT_EQ(dev->ReadFpbInfo(0), DBGDEV_OK);
  EXPECT_EQ(S().Of(0xF236).size(), 1u);
}
