// The breakpoint module against the simulated Cortex-M4F: a flash-patch
// breakpoint in flash and a software breakpoint in RAM stop the running
// firmware where they were set; the probe layer's refusals become logged
// failures.
#include "modules/breakpoint_module.h"
#include "module_test_support.h"

class BreakpointModuleSim : public SimChipTest {
protected:
  void SetUp() override { StartChip(""); }
  QuorraBreakpointModule bp{0};
  const std::string elf = Firmware("m4f");
};

TEST_F(BreakpointModuleSim, FlashAndRamBreakpointsStopTheFirmware) {
  const uint32_t tick = SymbolAddress(elf, "tick") & ~1u;
  const uint32_t ramFunction = SymbolAddress(elf, "ram_function") & ~1u;
  ASSERT_NE(tick, 0u);
  ASSERT_GE(ramFunction, 0x20000000u);

  ASSERT_EQ(bp.addBreakpoint(tick, false), 0);
  ASSERT_TRUE(RunUntilHalted());
  EXPECT_EQ(Reg(15), tick);
  ASSERT_EQ(bp.removeBreakpoint(tick, false), 0);

  ASSERT_EQ(bp.addBreakpoint(ramFunction, true), 0);
  ASSERT_TRUE(RunUntilHalted());
  EXPECT_EQ(Reg(15), ramFunction);
  ASSERT_EQ(bp.removeBreakpoint(ramFunction, true), 0);
  // Removing a software breakpoint that is not set is refused, silently.
  LogCapture log;
  EXPECT_EQ(bp.removeBreakpoint(ramFunction, true), -1);
  EXPECT_EQ(log.Text().find("Error"), std::string::npos);
  // With both gone the firmware runs on.
  EXPECT_FALSE(RunUntilHalted(50));
}

TEST_F(BreakpointModuleSim, RefusalsAreLoggedByKind) {
  LogCapture log;
  // Six code comparators on this chip.
  for (uint32_t i = 0; i < 6; ++i)
    ASSERT_EQ(bp.addBreakpoint(0x08000200 + 4 * i, false), 0);
  EXPECT_EQ(bp.addBreakpoint(0x08000300, false), -1);
  EXPECT_TRUE(log.Contains("Error: Failed to set breakpoint at address: 0x8000300. Maximum number "
                           "of supported hardware breakpoints reached."));
  // The first comparator revision patches code below 0x20000000 only.
  EXPECT_EQ(bp.addBreakpoint(0x20000100, false), -1);
  EXPECT_TRUE(log.Contains("Error: Failed to set hardware breakpoint at address: 0x20000100. "
                           "Illegal address for breakpoint type."));
  // A probe that does not answer.
  P().rules.push_back({0xF208, -1, -1, 0, -1});
  P().rules.push_back({0xF20D, -1, -1, 0, -1});
  P().rules.push_back({0xF248, -1, -1, 0, -1});
  EXPECT_EQ(bp.addBreakpoint(0x20000104, true), -1);
  EXPECT_TRUE(log.Contains("Error: Failed to set breakpoint at address: 0x20000104."));
}
